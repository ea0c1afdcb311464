// Restricted runs: cells that never move, and strata of rows or columns that
// exchange only among themselves. Everything here is built once, before the run
// starts, from the job; the unrestricted runs never see it, so their draws and
// their speed are untouched.
#ifndef MORVANE_RESTRICTION_H
#define MORVANE_RESTRICTION_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "draws.h"
#include "job.h"
#include "pair_sampler.h"
#include "sink.h"
#include "swap_family.h"

namespace morvane {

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
  return AnyUniform{&gen, [](void* g, double a, double b) { return (*static_cast<Gen*>(g))(a, b); }};
}

// The lines of each stratum, in increasing order; one stratum of all lines when
// none are given.
std::vector<std::vector<int>> strata_members(int n, const std::vector<int>& stratum,
                                             int n_strata);

// Pairs of lines drawn within one stratum: the stratum first, by an alias table
// over the strata's weights (the sum of their pairs' weights, or their numbers of
// pairs), then the pair within it as the unrestricted sampler draws pairs of that
// stratum's lines. Without strata there is no stratum draw, so a run with fixed
// cells alone draws its pairs exactly as the unrestricted algorithm does.
struct StrataSampler {
  bool draws_stratum = false;
  bool can_draw = false;  // some stratum holds a pair that can be drawn
  int n_strata = 0;
  AliasTable table;
  std::vector<WeightedPairSampler> within;
  std::vector<std::vector<int>> members;
};

StrataSampler make_strata_sampler(int n, const std::vector<double>& weights,
                                  const std::vector<int>& stratum, int n_strata);


template <class Gen>
MORVANE_ALWAYS_INLINE Pair draw_stratum_pair(const StrataSampler& s, Gen& gen) {
  int k = 0;
  if (s.draws_stratum) {
    const int m = s.n_strata;
    const double u = gen(0.0, static_cast<double>(m));
    int slot = floor_of_draw(u);
    if (slot >= m) slot = m - 1;
    k = s.table.prob[slot] > u - slot ? slot : s.table.alias[slot];
  }
  const Pair p = draw_pair(s.within[k], gen);
  const int* m = s.members[k].data();
  return Pair{m[p.x], m[p.y]};
}

// The groups of cells that c0cat and r0cat shuffle: the free cells of every
// column within each row stratum (c0cat), or of every row within each column
// stratum (r0cat), as column-major cell numbers, line by line and stratum by
// stratum, each group in increasing order along its line.
struct ShuffleGroups {
  std::vector<int> cells;
  std::vector<int> ends;  // group g is cells[ends[g - 1] .. ends[g])

  template <class Gen>
  void operator()(int* values, int, int, Gen& gen) const {
    AnyUniform u = any_uniform(gen);
    shuffle(values, u);
  }
  void shuffle(int* values, AnyUniform& gen) const;
};

// A restricted run of c0cat (by_columns) or r0cat, its groups made by
// shuffle_groups(); in c0cat.cpp.
SEXP restricted_shuffle_run(const Job& job, Sink& sink, bool by_columns);
ShuffleGroups shuffle_groups(const Job& job, bool by_columns);

// The strata samplers of a restricted run, with the same weights as the mode's
// unrestricted samplers would read (frame.h's mode_samplers).
struct StrataSamplers {
  StrataSampler rows;
  StrataSampler cols;
};

StrataSamplers strata_samplers(const FamilyRules& rules, const Job& job);

// The set-up of a restricted run of the swap family, built once before it starts:
// the samplers of its pairs, its fixed cells (column-major, or none) and the lines
// of each row and column stratum.
struct Restriction {
  StrataSamplers pairs;
  const unsigned char* fixed = nullptr;
  std::vector<std::vector<int>> row_strata;
  std::vector<std::vector<int>> col_strata;
};

// A restricted step: `self` is the step's own state. Every restricted run goes
// through one compiled run frame, whatever its algorithm and generator.
using RestrictedStep = bool (*)(void* self, const Restriction& r, RunContext& ctx,
                                Direction dir, AnyUniform& gen);

// The run frame of every restricted step (frame.h's run_family), in swapcat.cpp
// with the strata samplers' set-up.
SEXP run_restricted_family(const FamilyRules& rules, void* self, RestrictedStep step,
                           const Job& job, Sink& sink);

// A restricted run of swapcat (one attempt a step) or tswapcat (retries: attempts
// until a swap, within the budget of nrow x ncol): both pairs drawn within strata,
// and an attempt that touches a fixed cell fails as a non-checkerboard does, so
// the step stays its own reversal. In swapcat.cpp.
SEXP restricted_swap_run(const Job& job, Sink& sink, bool retries);

}  // namespace morvane

#endif  // MORVANE_RESTRICTION_H
