// The generators the steps draw from, with nothing of R's state handling
// (generator_state.h loads and saves it).
//
// Under Mersenne-Twister (R's default) or L'Ecuyer-CMRG (the streams of parallel
// chains) a run makes the uniforms itself from a copy of R's state: a call into R
// costs about three times the rest of a swap attempt. Each value is the one
// Rf_runif would return from the same state, bit for bit. Under any other
// generator the draws are Rf_runif's own.
#ifndef MORVANE_GENERATOR_H
#define MORVANE_GENERATOR_H

#include <Rcpp.h>  // Rf_runif

#include <cmath>
#include <cstdint>
#include <cstring>

// The few functions of a step's inner loop (the draw, the pair, the swap test)
// are forced inline: left to its size heuristics the compiler makes them calls,
// which costs about a fifth of a swap attempt.
#if defined(__GNUC__)
#define MORVANE_ALWAYS_INLINE inline __attribute__((always_inline))
#define MORVANE_NOINLINE __attribute__((noinline))
#else
#define MORVANE_ALWAYS_INLINE inline
#define MORVANE_NOINLINE
#endif

namespace morvane {

// R's generator itself, for the kinds not run here.
struct RUniform {
  double operator()(double a, double b) const { return Rf_runif(a, b); }
};

// Each generator holds its state as .Random.seed does after the kind code, in
// `kSeedLength` ints.

// Mersenne-Twister (Matsumoto and Nishimura 1998) as R runs it: the position of
// the next word, then the 624 words. Each time the words are made, their
// uniforms are made with them, so that a draw is one load.
struct MersenneTwister {
  static constexpr int kWords = 624;
  static constexpr int kShift = 397;
  static constexpr int kSeedLength = 1 + kWords;

  int position = kWords;
  uint32_t words[kWords] = {};
  double uniforms[kWords] = {};

  // R leaves the position within 1 ... 624 once it has loaded a state.
  bool read(const int* seed) {
    if (seed[0] < 1 || seed[0] > kWords) return false;
    position = seed[0];
    std::memcpy(words, seed + 1, sizeof words);
    make_uniforms();
    return true;
  }
  void write(int* seed) const {
    seed[0] = position;
    std::memcpy(seed + 1, words, sizeof words);
  }

  MORVANE_ALWAYS_INLINE double next() {
    if (position >= kWords) regenerate();
    return uniforms[position++];
  }

  // The uniform in (0, 1) that R's unif_rand returns for a word: the tempered
  // word over 2^32, with 0 moved inside the interval.
  static double uniform_of(uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    // y / 2^32 exactly: the double 1 + y / 2^32, made from its bits, less 1.
    // Written so, make_uniforms() vectorizes; a conversion of an unsigned word
    // does not.
    const uint64_t bits = 0x3ff0000000000000u | (uint64_t{y} << 20);
    double one_plus;
    std::memcpy(&one_plus, &bits, sizeof one_plus);
    const double u = one_plus - 1.0;
    constexpr double lowest = 0.5 * 2.328306437080797e-10;  // R's value for a word of 0
    return u > lowest ? u : lowest;  // below 1: at most (2^32 - 1) / 2^32
  }

  void make_uniforms() {
    for (int k = 0; k < kWords; ++k) uniforms[k] = uniform_of(words[k]);
  }

  static uint32_t mix(uint32_t far, uint32_t a, uint32_t b) {
    const uint32_t y = (a & 0x80000000u) | (b & 0x7fffffffu);
    return far ^ (y >> 1) ^ ((0u - (y & 1u)) & 0x9908b0dfu);
  }

  // The loops' lengths are multiples of 4, so that compilers vectorize them at
  // -O2 (227 words of the first part are 224 and 3).
  MORVANE_NOINLINE void regenerate() {
    constexpr int first_part = kWords - kShift;  // 227
    constexpr int first_wide = first_part / 4 * 4;
    uint32_t* w = words;
    for (int k = 0; k < first_wide; ++k) w[k] = mix(w[k + kShift], w[k], w[k + 1]);
    for (int k = first_wide; k < first_part; ++k) w[k] = mix(w[k + kShift], w[k], w[k + 1]);
    for (int k = first_part; k < kWords - 1; ++k)
      w[k] = mix(w[k + kShift - kWords], w[k], w[k + 1]);
    w[kWords - 1] = mix(w[kShift - 1], w[kWords - 1], w[0]);
    make_uniforms();
    position = 0;
  }
};

// L'Ecuyer's MRG32k3a (L'Ecuyer 1999) as R runs it, "L'Ecuyer-CMRG": two
// recurrences of three words each.
struct LEcuyerCmrg {
  static constexpr int kSeedLength = 6;

  uint32_t words[kSeedLength] = {};

  bool read(const int* seed) {
    std::memcpy(words, seed, sizeof words);
    return true;
  }
  void write(int* seed) const { std::memcpy(seed, words, sizeof words); }

  // One recurrence's new word, p reduced into [0, m), shifted in at the end of
  // its three words.
  static int64_t push(uint32_t* w, int64_t p, int64_t m) {
    p -= (p / m) * m;
    if (p < 0) p += m;
    w[0] = w[1];
    w[1] = w[2];
    w[2] = static_cast<uint32_t>(p);
    return p;
  }

  double next() {
    constexpr int64_t m1 = 4294967087, m2 = 4294944443;
    uint32_t* s = words;
    const int64_t p1 = push(s, 1403580 * int64_t{s[1]} - 810728 * int64_t{s[0]}, m1);
    const int64_t p2 = push(s + 3, 527612 * int64_t{s[5]} - 1370589 * int64_t{s[3]}, m2);
    // Between 1 / (m1 + 1) and m1 / (m1 + 1): inside (0, 1).
    return static_cast<double>(p1 > p2 ? p1 - p2 : p1 - p2 + m1) *
           2.328306549295727688e-10;
  }
};

// Rf_runif(a, b) from a generator run here. Rf_runif draws only when a < b and
// both are finite, and otherwise returns a or NaN; its value is a + (b - a) * u.
template <class Generator>
struct NativeUniform {
  Generator& generator;
  MORVANE_ALWAYS_INLINE double operator()(double a, double b) {
    if (a < b && std::isfinite(a) && std::isfinite(b)) return a + (b - a) * generator.next();
    return Rf_runif(a, b);
  }
};

}  // namespace morvane

#endif  // MORVANE_GENERATOR_H
