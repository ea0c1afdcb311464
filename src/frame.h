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

// The samplers of an unrestricted run (swap_family.h's ModeSamplers), built only
// when the mode can step.
inline ModeSamplers mode_samplers(const FamilyRules& rules, const Job& job) {
  ModeSamplers s;
  s.can_step = mode_can_step(rules, job.mode, job.nrow, job.ncol);
  if (!s.can_step) return s;
  if (draws_rows(rules, job.mode)) s.rows = make_pair_sampler(job.nrow, job.wt_row);
  if (draws_cols(rules, job.mode)) s.cols = make_pair_sampler(job.ncol, job.wt_col);
  return s;
}

// Makes n steps. In "alternating" the steps take turns, iteration 0 in direction
// `first`; otherwise every step goes the mode's way. `step(ctx, dir, gen)` makes one
// step, drawing from `gen`, and says whether it moved anything. Returns the number
// of steps that did.
template <class Step, class Context, class Gen>
int64_t advance(Step& step, Context& ctx, SwapMode mode, Direction first, int n,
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

// What a run of the swap family moves, and where: the codes of a CatState, or the
// values in their own storage or the sink's; the index numbers likewise. A batch
// keeps its start state to go back to.
struct FamilyState {
  CatState state;
  CatState start_state;
  std::unique_ptr<int[]> own_cells;
  std::unique_ptr<int[]> own_index;
  int* cells = nullptr;
  int* index = nullptr;
};

inline void make_family_state(const FamilyRules& rules, const Job& job, FamilyState& s) {
  if (!rules.needs_codes) return;
  s.state = make_cat_state(job.start, job.nrow, job.ncol);
  if (job.batch()) s.start_state = copy_cat_state(s.state);
  s.cells = s.state.codes.get();
}

// Sample k's storage, in the sink's `slice` when there is one, and the start in it:
// sample 0's codes are made by make_family_state().
inline void start_sample(const FamilyRules& rules, const Job& job, int k, int* slice,
                         FamilyState& s) {
  const std::size_t n_cells = static_cast<std::size_t>(job.nrow) * job.ncol;
  if (rules.needs_codes) {
    if (k > 0) assign_cat_state(s.start_state, s.state);
  } else {
    if (slice && !job.index_output) {
      s.cells = slice;
    } else {
      if (!s.own_cells) s.own_cells.reset(new int[n_cells]);
      s.cells = s.own_cells.get();
    }
    std::copy(job.start, job.start + n_cells, s.cells);
  }
  if (!job.index_output) return;
  if (slice) {
    s.index = slice;
  } else {
    if (!s.own_index) s.own_index.reset(new int[n_cells]);
    s.index = s.own_index.get();
  }
  for (std::size_t c = 0; c < n_cells; ++c) {
    s.index[c] = job.start_index ? job.start_index[c] : static_cast<int>(c + 1);
  }
}

// A run of curvecat, swapcat or tswapcat. `step` is the algorithm's step, drawing
// from `pairs` (ModeSamplers, or a restricted run's), whose can_step says whether
// the run steps at all; step.prepare(ctx) sets the step up once before its first
// step. A chain goes on from sample to sample; a batch sets the state back to the
// start and the generator to the run's stream before every sample, with the draws
// of a routine call from the start on that stream.
template <class Pairs, class Step>
SEXP run_family(const FamilyRules& rules, const Pairs& pairs, Step& step, const Job& job,
                Sink& sink) {
  const bool batch = job.batch();
  // A sample made alone (a run of one sample, or a run of a batch) is made in
  // the sink's storage when it can hold it.
  const bool in_slices = job.nsim == 1 || batch;
  FamilyState s;
  make_family_state(rules, job, s);
  start_sample(rules, job, 0, in_slices ? sink.direct_slice(0) : nullptr, s);
  const bool steps = pairs.can_step && (job.burnin > 0 || (job.thin > 0 && job.nsim > 0));
  const Direction first = rules.alternating_even;
  const bool second_first = job.second_first && job.mode == SwapMode::alternating;
  InterruptPoll poll;
  RunContext<Pairs> ctx{job.nrow, job.ncol, s.state.n_levels, s.cells, s.index,
                        pairs,    poll};
  if (steps) step.prepare(ctx);
  std::vector<int> scratch;
  int64_t moves = 0;
  Uniforms* uniforms = batch ? nullptr : &sink.load_generator();
  // One interval is one routine call of n steps. An interval that starts its
  // alternation the other way is two calls: one step that way, then n - 1
  // alternating steps as usual (and so curvecat renumbers before each).
  auto call = [&](int n, Direction from) {
    if (rules.needs_codes) renumber_codes(s.state, scratch);
    uniforms->run(
        [&](auto& draw) { moves += advance(step, ctx, job.mode, from, n, draw); });
  };
  auto interval = [&](int n) {
    if (!steps || n < 1) return;
    if (second_first) {
      call(1, other_direction(first));
      if (n > 1) call(n - 1, first);
    } else {
      call(n, first);
    }
  };
  SampleView view;
  view.coded = rules.needs_codes ? &s.state : nullptr;

  interval(job.burnin);
  for (int k = 0; k < job.nsim; ++k) {
    if (batch) {
      if (k > 0) start_sample(rules, job, k, sink.direct_slice(k), s);
      ctx.cells = s.cells;
      ctx.index = s.index;
      uniforms = &sink.load_generator(job.seed_of(k), job.seed_length);
    }
    interval(job.thin);
    view.cells = rules.needs_codes ? nullptr : s.cells;
    view.index = s.index;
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
