// The one run frame of each family: a routine call and a chain both run here,
// the call as a run of one sample. A run makes the draws of a run of routine
// calls with n_iter = burnin, then thin before every sample (c0cat and r0cat
// instead draw every sample from the start matrix): every interval restarts the
// alternation of "alternating", curvecat renumbers its codes at every interval as
// a fresh call's encoding would, and an interval of no step draws nothing.
//
// The state, the samplers and the index numbers are built before the generator
// state is loaded (the job has been checked already), and the steps work on raw
// arrays: the sink's own storage when a run of one sample can be made there.
#ifndef MORVANE_FRAME_H
#define MORVANE_FRAME_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "cat_state.h"
#include "draws.h"
#include "job.h"
#include "pair_sampler.h"
#include "sink.h"
#include "swap_family.h"

namespace morvane {

// The row and column samplers a mode draws from: weighted where the mode weighs
// its pairs (the job holds no weights elsewhere), uniform for the other pair of
// the swap algorithms. The mode can step only when its samplers have two items.
struct ModeSamplers {
  WeightedPairSampler rows;
  WeightedPairSampler cols;
  bool can_step = false;
};

inline ModeSamplers mode_samplers(const FamilyRules& rules, const Job& job) {
  ModeSamplers s;
  const int nrow = job.nrow, ncol = job.ncol;
  const bool uses_rows = weighs_rows(job.mode) || rules.draws_both_pairs;
  const bool uses_cols = weighs_cols(job.mode) || rules.draws_both_pairs;
  if (uses_rows) s.rows = make_pair_sampler(nrow, job.wt_row);
  if (uses_cols) s.cols = make_pair_sampler(ncol, job.wt_col);
  s.can_step = (!uses_rows || nrow >= 2) && (!uses_cols || ncol >= 2);
  return s;
}

// Makes n steps. In "alternating" the steps take turns, iteration 0 in direction
// `first`; otherwise every step goes the mode's way. `step(ctx, dir, gen)` makes one
// step, drawing from `gen`, and says whether it moved anything. Returns the number
// of steps that did.
template <class Step, class Gen>
int64_t advance(Step& step, RunContext& ctx, SwapMode mode, Direction first, int n,
                Gen& gen) {
  const Direction fixed =
      mode == SwapMode::horizontal ? Direction::horizontal : Direction::vertical;
  const Direction second = other_direction(first);
  int64_t moves = 0;
  for (int it = 0; it < n; ++it) {
    Direction dir = fixed;
    if (mode == SwapMode::alternating) dir = (it % 2 == 0) ? first : second;
    moves += step(ctx, dir, gen);
  }
  return moves;
}

// A run of curvecat, swapcat or tswapcat. `step` is the algorithm's step. A
// chain goes on from sample to sample; a batch sets the state back to the start
// and the generator to the run's stream before every sample, with the draws of
// a routine call from the start on that stream.
template <class Step>
SEXP run_family(const FamilyRules& rules, Step& step, const Job& job, Sink& sink) {
  const int nrow = job.nrow, ncol = job.ncol;
  const std::size_t n_cells = static_cast<std::size_t>(nrow) * ncol;
  const bool still = family_still(rules, nrow, ncol);
  const bool batch = job.batch();
  // A sample made alone (a run of one sample, or a run of a batch) is made in
  // the sink's storage when it can hold it.
  const bool in_slices = job.nsim == 1 || batch;
  CatState state, start_state;
  std::unique_ptr<int[]> own_cells, own_index;
  int* cells = nullptr;
  int* index = nullptr;
  if (rules.needs_codes) {
    state = make_cat_state(job.start, nrow, ncol);
    if (batch) start_state = copy_cat_state(state);
    cells = state.codes.get();
  }
  // Sample k's storage, and the start in it: sample 0's codes are made above.
  auto start_sample = [&](int k) {
    int* slice = in_slices ? sink.direct_slice(k) : nullptr;
    if (rules.needs_codes) {
      if (k > 0) assign_cat_state(start_state, state);
    } else {
      if (slice && !job.index_output) {
        cells = slice;
      } else {
        if (!own_cells) own_cells.reset(new int[n_cells]);
        cells = own_cells.get();
      }
      std::copy(job.start, job.start + n_cells, cells);
    }
    if (!job.index_output) return;
    if (slice) {
      index = slice;
    } else {
      if (!own_index) own_index.reset(new int[n_cells]);
      index = own_index.get();
    }
    for (std::size_t c = 0; c < n_cells; ++c) {
      index[c] = job.start_index ? job.start_index[c] : static_cast<int>(c + 1);
    }
  };
  start_sample(0);
  ModeSamplers samplers;
  if (!still) samplers = mode_samplers(rules, job);
  const bool can_step = !still && samplers.can_step;
  const Direction first = rules.alternating_even;
  const bool second_first = job.second_first && job.mode == SwapMode::alternating;
  InterruptPoll poll;
  RunContext ctx{nrow,  ncol,          state.n_levels, cells,
                 index, samplers.rows, samplers.cols,  poll};
  std::vector<int> scratch;
  int64_t moves = 0;
  Uniforms* uniforms = batch ? nullptr : &sink.load_generator();
  // One interval is one routine call of n steps. An interval that starts its
  // alternation the other way is two calls: one step that way, then n - 1
  // alternating steps as usual (and so curvecat renumbers before each).
  auto call = [&](int n, Direction from) {
    if (rules.needs_codes) renumber_codes(state, scratch);
    uniforms->run(
        [&](auto& draw) { moves += advance(step, ctx, job.mode, from, n, draw); });
  };
  auto interval = [&](int n) {
    if (!can_step || n < 1) return;
    if (second_first) {
      call(1, other_direction(first));
      if (n > 1) call(n - 1, first);
    } else {
      call(n, first);
    }
  };
  SampleView view;
  view.coded = rules.needs_codes ? &state : nullptr;

  interval(job.burnin);
  for (int k = 0; k < job.nsim; ++k) {
    if (batch) {
      if (k > 0) start_sample(k);
      ctx.cells = cells;
      ctx.index = index;
      uniforms = &sink.load_generator(job.seed_of(k), job.seed_length);
    }
    interval(job.thin);
    view.cells = rules.needs_codes ? nullptr : cells;
    view.index = index;
    sink.emit(k, view);
  }
  return sink.finish(view, moves);
}

// A run of c0cat or r0cat: every sample is the start matrix (or the index numbers
// 1, 2, ...) shuffled afresh by `shuffle(cells, nrow, ncol, gen)`, in the sink's
// storage itself when it can hold it.
template <class Shuffle>
SEXP run_shuffles(Shuffle shuffle, const Job& job, Sink& sink) {
  const int nrow = job.nrow, ncol = job.ncol;
  const std::size_t n_cells = static_cast<std::size_t>(nrow) * ncol;
  const bool still = nrow == 0 || ncol == 0;
  std::unique_ptr<int[]> scratch;
  const int* src = job.start;
  Uniforms& uniforms = sink.load_generator();
  SampleView view;
  for (int k = 0; k < job.nsim; ++k) {
    int* cells = sink.direct_slice(k);
    if (!cells) {
      if (!scratch) scratch.reset(new int[n_cells]);
      cells = scratch.get();
    }
    if (job.index_output) {
      for (std::size_t c = 0; c < n_cells; ++c) cells[c] = static_cast<int>(c + 1);
    } else {
      std::copy(src, src + n_cells, cells);
    }
    if (!still) uniforms.run([&](auto& draw) { shuffle(cells, nrow, ncol, draw); });
    (job.index_output ? view.index : view.cells) = cells;
    sink.emit(k, view);
  }
  return sink.finish(view, 0);
}

}  // namespace morvane

#endif  // MORVANE_FRAME_H
