// The shuffle's draw and the interrupt polling that every long loop shares.
#ifndef MORVANE_DRAWS_H
#define MORVANE_DRAWS_H

#include <Rcpp.h>

#include <cstdint>
#include <utility>

#include "generator.h"

namespace morvane {

// A uniform draw scaled to a count, truncated to its floor: draws are never
// negative. R rejects a user-supplied generator's values outside (0, 1) but passes
// a NaN on; converting a NaN to int is undefined (on x86 it gives INT_MIN, an index
// far out of bounds), so a NaN gives 0.
inline int floor_of_draw(double t) { return t >= 0 ? static_cast<int>(t) : 0; }

// One step of the downward (Fisher-Yates) shuffle: a position in 0 ... i from the
// uniform u. A draw on (0, 1) gives 0 < u < 1, and for such u the rounded product
// (i + 1) * u stays below i + 1 (true of the largest u, 1 - 2^-53, for every i + 1
// up to 2^31, and rounding is monotone), so its floor is at most i.
inline int shuffle_target(int i, double u) { return floor_of_draw((i + 1) * u); }

template <class Gen>
inline int draw_shuffle_target(int i, Gen& gen) {
  return shuffle_target(i, gen(0.0, 1.0));
}

// The restricted steps draw through this one type, not through each generator's
// own, so that each is compiled once rather than once per generator: the library
// stays small, and a restricted step does enough work that a call through a
// pointer per draw costs little beside it.
struct AnyUniform {
  void* gen;
  double (*draw)(void*, double, double);
  double operator()(double a, double b) const { return draw(gen, a, b); }
};

template <class Gen>
AnyUniform any_uniform(Gen& gen) {
  return AnyUniform{
      &gen, [](void* g, double a, double b) { return (*static_cast<Gen*>(g))(a, b); }};
}

// Long runs must answer Ctrl-C. Rcpp::checkUserInterrupt throws, so the scopes
// unwind and R's generator state is saved before R handles the interrupt.
struct InterruptPoll {
  uint32_t work = 0;
};

constexpr int kPollPiece = 1 << 16;

inline void poll_interrupt(InterruptPoll& poll, uint32_t amount) {
  poll.work += amount;
  if (poll.work >= static_cast<uint32_t>(kPollPiece)) {
    poll.work = 0;
    Rcpp::checkUserInterrupt();
  }
}

// Runs body(from, to) over [0, n) in pieces of kPollPiece, polling after each, for
// loops over a line: a single line can hold nearly all of a matrix's cells.
template <class Body>
inline void in_polled_pieces(InterruptPoll& poll, int n, Body body) {
  for (int from = 0; from < n; from += kPollPiece) {
    const int to = n - from > kPollPiece ? from + kPollPiece : n;
    body(from, to);
    poll_interrupt(poll, static_cast<uint32_t>(to - from));
  }
}

// The downward shuffle of one contiguous line of k entries, polling every
// kPollPiece steps.
template <class Gen>
inline void shuffle_line(int* line, int k, InterruptPoll& poll, Gen& gen) {
  for (int top = k - 1; top >= 1; top -= kPollPiece) {
    const int bottom = top > kPollPiece ? top - kPollPiece : 0;
    for (int i = top; i > bottom; --i) {
      const int j = draw_shuffle_target(i, gen);
      std::swap(line[i], line[j]);
    }
    poll_interrupt(poll, static_cast<uint32_t>(top - bottom));
  }
}

}  // namespace morvane

#endif  // MORVANE_DRAWS_H
