// swapcat: one checkerboard swap attempt per iteration.
#include "frame.h"
#include "restriction.h"

namespace morvane {

namespace {

struct SwapcatStep {
  template <class Gen>
  bool operator()(RunContext& ctx, Direction dir, Gen& gen) {
    const Pair r = draw_pair(ctx.rows, gen);
    const Pair c = draw_pair(ctx.cols, gen);
    const bool swapped =
        try_swap(dir, ctx.cells, ctx.nrow, ctx.index, r.x, r.y, c.x, c.y);
    poll_interrupt(ctx.poll, 1);
    return swapped;
  }
};

}  // namespace

// The set-up of the restricted swap-family runs and their one run frame
// (restriction.h) live here, beside a frame of the same family.
StrataSampler make_strata_sampler(int n, const std::vector<double>& weights,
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
  // Without strata, all-zero weights draw uniformly, as they do unrestricted.
  // With strata, a stratum whose pairs all weigh 0 is never drawn, even when
  // every stratum's do: then no pair can be drawn and these lines never move.
  double total = 0.0;
  for (double w : stratum_weight) total += w;
  const bool by_weight = total > 0 || (!weights.empty() && s.draws_stratum);
  std::vector<double>& by = by_weight ? stratum_weight : stratum_pairs;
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

StrataSamplers strata_samplers(const FamilyRules& rules, const Job& job) {
  StrataSamplers s;
  if (weighs_rows(job.mode) || rules.draws_both_pairs) {
    s.rows = make_strata_sampler(job.nrow, job.wt_row, job.row_stratum, job.n_row_strata);
  }
  if (weighs_cols(job.mode) || rules.draws_both_pairs) {
    s.cols = make_strata_sampler(job.ncol, job.wt_col, job.col_stratum, job.n_col_strata);
  }
  return s;
}

namespace {

// The frame's step: the restricted step behind its pointer, drawing through the
// erased generator.
struct ErasedStep {
  void* self;
  RestrictedStep step;
  const Restriction* restriction;

  template <class Gen>
  bool operator()(RunContext& ctx, Direction dir, Gen& gen) {
    AnyUniform u = any_uniform(gen);
    return step(self, *restriction, ctx, dir, u);
  }
};

bool swap_attempts(void* self, const Restriction& r, RunContext& ctx, Direction dir,
                   AnyUniform& gen) {
  if (!r.pairs.rows.can_draw || !r.pairs.cols.can_draw) return false;
  const bool retries = *static_cast<const bool*>(self);
  const int nrow = ctx.nrow;
  const int budget = retries ? nrow * ctx.ncol : 1;
  const unsigned char* fixed = r.fixed;
  for (int attempt = 0; attempt < budget; ++attempt) {
    const Pair rows = draw_stratum_pair(r.pairs.rows, gen);
    const Pair cols = draw_stratum_pair(r.pairs.cols, gen);
    poll_interrupt(ctx.poll, 1);
    if (fixed) {
      const std::ptrdiff_t c1 = static_cast<std::ptrdiff_t>(cols.x) * nrow;
      const std::ptrdiff_t c2 = static_cast<std::ptrdiff_t>(cols.y) * nrow;
      if (fixed[rows.x + c1] | fixed[rows.y + c1] | fixed[rows.x + c2] | fixed[rows.y + c2]) {
        continue;
      }
    }
    if (try_swap(dir, ctx.cells, nrow, ctx.index, rows.x, rows.y, cols.x, cols.y)) return true;
  }
  return false;
}

}  // namespace

SEXP run_restricted_family(const FamilyRules& rules, void* self, RestrictedStep step,
                           const Job& job, Sink& sink) {
  Restriction r;
  r.pairs = strata_samplers(rules, job);
  r.fixed = job.fixed.empty() ? nullptr : job.fixed.data();
  r.row_strata = strata_members(job.nrow, job.row_stratum, job.n_row_strata);
  r.col_strata = strata_members(job.ncol, job.col_stratum, job.n_col_strata);
  ErasedStep erased{self, step, &r};
  return run_family(rules, erased, job, sink);
}

SEXP restricted_swap_run(const Job& job, Sink& sink, bool retries) {
  return run_restricted_family(kSwapRules, &retries, swap_attempts, job, sink);
}

SEXP swapcat_run(const Job& job, Sink& sink) {
  if (job.restricted()) return restricted_swap_run(job, sink, false);
  SwapcatStep step;
  return run_family(kSwapRules, step, job, sink);
}

}  // namespace morvane
