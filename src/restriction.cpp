// Restricted runs: cells that never move, and strata of rows or columns that
// exchange only among themselves (restriction.h). Everything here is built once,
// before the run starts, from the job, and whatever a run cannot do is decided
// then too, not at every step.
#include "restriction.h"

#include "curvecat.h"
#include "frame.h"

namespace morvane {

namespace {

// The lines of each stratum, in increasing order; one stratum of all lines when
// none are given.
std::vector<std::vector<int>> strata_members(int n, const std::vector<int>& stratum,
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

ShuffleGroups shuffle_groups(const Job& job, bool by_columns) {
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

void ShuffleGroups::shuffle(int* values, AnyUniform& gen) const {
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

// The set-up of a restricted run of the swap family: the samplers of the pairs
// the mode draws, with the weights an unrestricted run would read, its fixed
// cells (column-major, or none) and the lines of each row and column stratum.
// `can_step` is the mode's alone; each run narrows it to what its step can draw.
struct Restriction {
  StrataSampler rows;
  StrataSampler cols;
  bool can_step = false;
  const unsigned char* fixed = nullptr;
  std::vector<std::vector<int>> row_strata;
  std::vector<std::vector<int>> col_strata;
};

using RestrictedContext = RunContext<Restriction>;

Restriction make_restriction(const FamilyRules& rules, const Job& job) {
  Restriction r;
  r.fixed = job.fixed.empty() ? nullptr : job.fixed.data();
  r.row_strata = strata_members(job.nrow, job.row_stratum, job.n_row_strata);
  r.col_strata = strata_members(job.ncol, job.col_stratum, job.n_col_strata);
  r.can_step = mode_can_step(rules, job.mode, job.nrow, job.ncol);
  if (!r.can_step) return r;
  if (draws_rows(rules, job.mode)) {
    r.rows = make_strata_sampler(job.nrow, job.wt_row, job.row_stratum, job.n_row_strata);
  }
  if (draws_cols(rules, job.mode)) {
    r.cols = make_strata_sampler(job.ncol, job.wt_col, job.col_stratum, job.n_col_strata);
  }
  return r;
}

// A restricted step behind pointers, `self` being the step's own state, so that
// every restricted run goes through one compiled run frame, whatever its
// algorithm and generator.
struct ErasedStep {
  void* self;
  void (*set_up)(void* self, const RestrictedContext& ctx);
  bool (*make)(void* self, RestrictedContext& ctx, Direction dir, AnyUniform& gen);

  void prepare(const RestrictedContext& ctx) { set_up(self, ctx); }

  template <class Gen>
  bool operator()(RestrictedContext& ctx, Direction dir, Gen& gen) {
    AnyUniform u = any_uniform(gen);
    return make(self, ctx, dir, u);
  }
};

// Step s erased: s.prepare() sets it up, and Make makes its steps.
template <class S, bool (S::*Make)(RestrictedContext&, Direction, AnyUniform&)>
ErasedStep erase(S& s) {
  return ErasedStep{
      &s,
      [](void* self, const RestrictedContext& ctx) {
        static_cast<S*>(self)->prepare(ctx);
      },
      [](void* self, RestrictedContext& ctx, Direction dir, AnyUniform& gen) {
        return (static_cast<S*>(self)->*Make)(ctx, dir, gen);
      }};
}

SEXP run_restricted_family(const FamilyRules& rules, const Restriction& r,
                           ErasedStep step, const Job& job, Sink& sink) {
  return run_family(rules, r, step, job, sink);
}

// The restricted step of swapcat (one attempt a step) and tswapcat (retries:
// attempts until a swap, within the budget of nrow x ncol): both pairs drawn
// within strata, and an attempt that touches a fixed cell fails as a
// non-checkerboard does, so the step stays its own reversal.
struct SwapAttempts {
  bool retries;

  void prepare(const RestrictedContext&) {}

  bool step(RestrictedContext& ctx, Direction dir, AnyUniform& gen) {
    const Restriction& r = ctx.pairs;
    const int nrow = ctx.nrow;
    const int budget = retries ? nrow * ctx.ncol : 1;
    const unsigned char* fixed = r.fixed;
    for (int attempt = 0; attempt < budget; ++attempt) {
      const Pair rows = draw_stratum_pair(r.rows, gen);
      const Pair cols = draw_stratum_pair(r.cols, gen);
      poll_interrupt(ctx.poll, 1);
      if (fixed) {
        const std::ptrdiff_t c1 = static_cast<std::ptrdiff_t>(cols.x) * nrow;
        const std::ptrdiff_t c2 = static_cast<std::ptrdiff_t>(cols.y) * nrow;
        if (fixed[rows.x + c1] | fixed[rows.y + c1] | fixed[rows.x + c2] |
            fixed[rows.y + c2]) {
          continue;
        }
      }
      if (try_swap(dir, ctx.cells, nrow, ctx.index, rows.x, rows.y, cols.x, cols.y))
        return true;
    }
    return false;
  }
};

// The restricted step of curvecat: the pair of lines is drawn within one stratum,
// and the trade leaves out every position where either line's cell is fixed and
// deals separately within each stratum of the other dimension, in stratum order:
// each stratum's free positions, copied out in order, are traded as two whole
// lines would be. A trade within a stratum keeps that stratum's counts in both
// lines.
struct CurvecatTrades {
  LineTrade trade_lines;
  bool track = false;
  std::vector<int> bx, by, ix, iy, at;

  void prepare(const RestrictedContext& ctx) {
    const int length = std::max(ctx.nrow, ctx.ncol);
    trade_lines.prepare(ctx.n_levels, length);
    for (std::vector<int>* v : {&bx, &by, &ix, &iy, &at}) v->resize(length);
  }

  // Lines x and y; line l's position p holds the code codes[l * code_line + p *
  // code_pos] and the cell (and index entry) l * cell_line + p * cell_pos.
  bool trade(RestrictedContext& ctx, const unsigned char* fixed, int x, int y,
             const std::vector<std::vector<int>>& strata, std::ptrdiff_t code_line,
             std::ptrdiff_t code_pos, std::ptrdiff_t cell_line, std::ptrdiff_t cell_pos,
             AnyUniform& gen) {
    int* codes = ctx.cells;
    int* index = ctx.index;
    bool changed = false;
    for (const std::vector<int>& positions : strata) {
      int n = 0;
      for (int p : positions) {
        const std::ptrdiff_t cx = x * cell_line + p * cell_pos,
                             cy = y * cell_line + p * cell_pos;
        if (fixed && (fixed[cx] | fixed[cy])) continue;
        bx[n] = codes[x * code_line + p * code_pos];
        by[n] = codes[y * code_line + p * code_pos];
        if (index) {
          ix[n] = index[cx];
          iy[n] = index[cy];
        }
        at[n++] = p;
      }
      if (n == 0) continue;
      changed |= trade_lines(bx.data(), by.data(), n, index ? ix.data() : nullptr,
                             index ? iy.data() : nullptr, ctx.poll, track, gen);
      for (int k = 0; k < n; ++k) {
        const std::ptrdiff_t p = at[k];
        codes[x * code_line + p * code_pos] = bx[k];
        codes[y * code_line + p * code_pos] = by[k];
        if (index) {
          index[x * cell_line + p * cell_pos] = ix[k];
          index[y * cell_line + p * cell_pos] = iy[k];
        }
      }
    }
    return changed;
  }

  // The positions a trade deals apart are those of each stratum of the other
  // dimension: columns for a row trade, rows for a column trade. With
  // kOneSided, "alternating" has one direction whose pairs cannot be drawn (each
  // of its strata holds one line, or weighs nothing): its steps move nothing.
  template <bool kOneSided>
  bool step(RestrictedContext& ctx, Direction dir, AnyUniform& gen) {
    poll_interrupt(ctx.poll, 1);
    const Restriction& r = ctx.pairs;
    const std::ptrdiff_t nrow = ctx.nrow, ncol = ctx.ncol;
    if (dir == Direction::vertical) {
      if (kOneSided && !r.rows.can_draw) return false;
      const Pair p = draw_stratum_pair(r.rows, gen);
      return trade(ctx, r.fixed, p.x, p.y, r.col_strata, ncol, 1, 1, nrow, gen);
    }
    if (kOneSided && !r.cols.can_draw) return false;
    const Pair p = draw_stratum_pair(r.cols, gen);
    return trade(ctx, r.fixed, p.x, p.y, r.row_strata, 1, ncol, nrow, 1, gen);
  }
};

}  // namespace

SEXP restricted_shuffle_run(const Job& job, Sink& sink, bool by_columns) {
  return run_shuffles(shuffle_groups(job, by_columns), job, sink);
}

SEXP restricted_swap_run(const Job& job, Sink& sink, bool retries) {
  Restriction r = make_restriction(kSwapRules, job);
  r.can_step = r.can_step && r.rows.can_draw && r.cols.can_draw;
  SwapAttempts attempts{retries};
  return run_restricted_family(
      kSwapRules, r, erase<SwapAttempts, &SwapAttempts::step>(attempts), job, sink);
}

SEXP restricted_curvecat_run(const Job& job, Sink& sink) {
  Restriction r = make_restriction(kCurvecatRules, job);
  const bool rows = weighs_rows(job.mode) && r.rows.can_draw;
  const bool cols = weighs_cols(job.mode) && r.cols.can_draw;
  r.can_step = r.can_step && (rows || cols);
  CurvecatTrades trades;
  trades.track = job.count_moves;
  const bool one_sided = job.mode == SwapMode::alternating && !(rows && cols);
  const ErasedStep step =
      one_sided ? erase<CurvecatTrades, &CurvecatTrades::step<true>>(trades)
                : erase<CurvecatTrades, &CurvecatTrades::step<false>>(trades);
  return run_restricted_family(kCurvecatRules, r, step, job, sink);
}

}  // namespace morvane
