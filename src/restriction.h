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
#include "swap_family.h"

namespace morvane {

// The lines of each stratum, in increasing order; one stratum of all lines when
// none are given.
inline std::vector<std::vector<int>> strata_members(int n, const std::vector<int>& stratum,
                                                    int n_strata) {
  if (stratum.empty()) {
    std::vector<std::vector<int>> all(1, std::vector<int>(n));
    for (int i = 0; i < n; ++i) all[0][i] = i;
    return all;
  }
  std::vector<std::vector<int>> members(n_strata);
  for (int i = 0; i < n; ++i) members[stratum[i]].push_back(i);
  return members;
}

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

inline StrataSampler make_strata_sampler(int n, const std::vector<double>& weights,
                                         const std::vector<int>& stratum, int n_strata) {
  StrataSampler s;
  s.members = strata_members(n, stratum, n_strata);
  s.n_strata = static_cast<int>(s.members.size());
  s.draws_stratum = s.n_strata > 1;
  std::vector<double> stratum_weight(s.n_strata, 0.0), stratum_pairs(s.n_strata, 0.0);
  for (int k = 0; k < s.n_strata; ++k) {
    const std::vector<int>& m = s.members[k];
    const int size = static_cast<int>(m.size());
    std::vector<double> w;
    if (!weights.empty()) {
      // The weight of the pair (a, b), a < b, sits at slot a n - a (a + 1)/2 + b - a - 1.
      w.reserve(static_cast<std::size_t>(pair_count(size)));
      for (int i = 0; i < size - 1; ++i) {
        const int64_t a = m[i];
        for (int j = i + 1; j < size; ++j) {
          w.push_back(weights[a * n - a * (a + 1) / 2 + (m[j] - a - 1)]);
          stratum_weight[k] += w.back();
        }
      }
    }
    stratum_pairs[k] = static_cast<double>(pair_count(size));
    s.within.push_back(make_pair_sampler(size, w));
  }
  // All-zero weights draw uniformly, as they do without strata.
  double total = 0.0;
  for (double w : stratum_weight) total += w;
  std::vector<double>& by = total > 0 ? stratum_weight : stratum_pairs;
  total = 0.0;
  for (double w : by) total += w;
  s.can_draw = total > 0;
  if (s.draws_stratum && s.can_draw) {
    std::vector<double> scaled(s.n_strata);
    for (int k = 0; k < s.n_strata; ++k) scaled[k] = by[k] / total * s.n_strata;
    s.table = build_alias_table(std::move(scaled));
  }
  return s;
}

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
    InterruptPoll poll;
    int from = 0;
    for (int end : ends) {
      const int* pos = cells.data() + from;
      for (int i = end - from - 1; i >= 1; --i) {
        const int j = draw_shuffle_target(i, gen);
        std::swap(values[pos[i]], values[pos[j]]);
      }
      poll_interrupt(poll, static_cast<uint32_t>(end - from));
      from = end;
    }
  }
};

// by_columns: c0cat's groups; otherwise r0cat's.
inline ShuffleGroups shuffle_groups(const Job& job, bool by_columns) {
  const int nrow = job.nrow, ncol = job.ncol;
  const int n_lines = by_columns ? ncol : nrow;
  const int length = by_columns ? nrow : ncol;
  const std::vector<std::vector<int>> strata =
      by_columns ? strata_members(nrow, job.row_stratum, job.n_row_strata)
                 : strata_members(ncol, job.col_stratum, job.n_col_strata);
  const unsigned char* fixed = job.fixed.empty() ? nullptr : job.fixed.data();
  ShuffleGroups g;
  g.cells.reserve(static_cast<std::size_t>(n_lines) * length);
  for (int line = 0; line < n_lines; ++line) {
    for (const std::vector<int>& members : strata) {
      const std::size_t before = g.cells.size();
      for (int p : members) {
        const int cell = by_columns ? p + line * nrow : line + p * nrow;
        if (!fixed || !fixed[cell]) g.cells.push_back(cell);
      }
      if (g.cells.size() - before >= 2) {
        g.ends.push_back(static_cast<int>(g.cells.size()));
      } else {
        g.cells.resize(before);
      }
    }
  }
  return g;
}

// The strata samplers of a restricted run, with the same weights as the mode's
// unrestricted samplers would read (frame.h's mode_samplers).
struct StrataSamplers {
  StrataSampler rows;
  StrataSampler cols;
};

inline StrataSamplers strata_samplers(const FamilyRules& rules, const Job& job) {
  StrataSamplers s;
  if (weighs_rows(job.mode) || rules.draws_both_pairs) {
    s.rows = make_strata_sampler(job.nrow, job.wt_row, job.row_stratum, job.n_row_strata);
  }
  if (weighs_cols(job.mode) || rules.draws_both_pairs) {
    s.cols = make_strata_sampler(job.ncol, job.wt_col, job.col_stratum, job.n_col_strata);
  }
  return s;
}

// The restricted step of swapcat (one attempt) and tswapcat (attempts until a
// swap, within the budget of nrow x ncol): both pairs drawn within strata, and
// an attempt that touches a fixed cell fails as a non-checkerboard does, so the
// step stays its own reversal. Steps that no stratum can serve draw nothing.
struct RestrictedSwapStep {
  StrataSamplers pairs;
  const unsigned char* fixed = nullptr;  // column-major, or none
  bool retries = false;

  template <class Gen>
  bool operator()(RunContext& ctx, Direction dir, Gen& gen) {
    if (!pairs.rows.can_draw || !pairs.cols.can_draw) return false;
    const int nrow = ctx.nrow;
    const int budget = retries ? nrow * ctx.ncol : 1;
    for (int attempt = 0; attempt < budget; ++attempt) {
      const Pair r = draw_stratum_pair(pairs.rows, gen);
      const Pair c = draw_stratum_pair(pairs.cols, gen);
      poll_interrupt(ctx.poll, 1);
      if (fixed) {
        const std::ptrdiff_t c1 = static_cast<std::ptrdiff_t>(c.x) * nrow;
        const std::ptrdiff_t c2 = static_cast<std::ptrdiff_t>(c.y) * nrow;
        if (fixed[r.x + c1] | fixed[r.y + c1] | fixed[r.x + c2] | fixed[r.y + c2]) continue;
      }
      if (try_swap(dir, ctx.cells, nrow, ctx.index, r.x, r.y, c.x, c.y)) return true;
    }
    return false;
  }
};

inline RestrictedSwapStep restricted_swap_step(const Job& job, bool retries) {
  RestrictedSwapStep step;
  step.pairs = strata_samplers(kSwapRules, job);
  step.fixed = job.fixed.empty() ? nullptr : job.fixed.data();
  step.retries = retries;
  return step;
}

}  // namespace morvane

#endif  // MORVANE_RESTRICTION_H
