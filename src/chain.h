// The chain engine: a whole chain of one algorithm in one native call.
//
// A chain is the run of calls that a chain of routine calls would make: one call
// with n_iter = burnin, then nsim calls with n_iter = thin, each on the matrix the
// one before returned (c0cat and r0cat instead draw every sample from the start
// matrix). The engine builds the state and the samplers once and makes exactly
// those calls' draws: every interval restarts the alternation of "alternating",
// curvecat renumbers its codes at every interval as a fresh call's encoding would,
// and an interval of no step draws nothing. Each sample goes straight into its
// slice of the result, or to the statistic (ChainSink, in chain.cpp).
//
// The generator state is loaded once and saved at the end or on unwind, and is
// handed back to R around every call into R (the statistic, the progress tick),
// so that R code there sees and sets the true state. In between, the chain draws
// from ChainUniforms (generator.h).
#ifndef MORVANE_CHAIN_H
#define MORVANE_CHAIN_H

#include <Rcpp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "cat_state.h"
#include "draws.h"
#include "generator.h"
#include "pair_sampler.h"
#include "swap_family.h"

namespace morvane {

// A sample as the chain holds it: the values in R's column-major layout, or the
// row-major codes of a CatState; with the index form, also the index numbers.
struct SampleView {
  const int* cells = nullptr;
  const CatState* coded = nullptr;
  const int* index = nullptr;
};

class ChainSink;

// What the engine was asked to do, read from R once.
struct ChainJob {
  IntegerMatrix start;  // the chain's first state (codes, as the routines take them)
  const int* start_index = nullptr;  // the index numbers so far, or none: 1, 2, ...
  int nrow = 0;
  int ncol = 0;
  SwapMode mode = SwapMode::vertical;
  // Intervals of "alternating" start with the other direction: each is one step
  // that way, then the usual alternation.
  bool second_first = false;
  int burnin = 0;
  int thin = 1;
  int nsim = 0;
  bool index_output = false;
  Nullable<NumericMatrix> wt_row;
  Nullable<NumericMatrix> wt_col;
  ChainSink* sink = nullptr;
};

// Where the samples go: straight into the result array, or through the statistic.
// The member functions live in chain.cpp.
class ChainSink {
 public:
  ChainSink(SEXP job, const ChainJob& chain, bool sequential);
  ~ChainSink();
  ChainSink(const ChainSink&) = delete;
  ChainSink& operator=(const ChainSink&) = delete;

  // The result could not be allocated; R has the condition as `failure`.
  bool failed() const;
  // The result's slice for sample k when the sample can be written there as it
  // is made (integer cells of the form asked for), or nullptr.
  int* direct_slice(int k);
  // Sample k is made: write it, or hand it to the statistic.
  void emit(int k, const SampleView& view);
  // The chain's end: its counts and, when asked for, its last state go to R.
  SEXP finish(const SampleView& view, int64_t moves);
  // The generator state is with the engine from here on; the chain draws from
  // the uniforms returned.
  ChainUniforms& load_generator();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A chain of curvecat, swapcat or tswapcat. `step` is the algorithm's step, as
// its routine runs it.
template <class Step>
SEXP run_family_chain(const FamilyRules& rules, Step& step, ChainJob& job) {
  const int nrow = job.nrow, ncol = job.ncol;
  const bool still = nrow <= 1 || (rules.needs_two_columns && ncol <= 1);
  const std::size_t n_cells = static_cast<std::size_t>(nrow) * ncol;
  check_matrix(job.start);
  CatState state;
  std::unique_ptr<int[]> cells;
  if (rules.needs_codes) {
    state = make_cat_state_from_matrix(job.start);
  } else {
    cells.reset(new int[n_cells]);
    std::copy(INTEGER(job.start), INTEGER(job.start) + n_cells, cells.get());
  }
  std::unique_ptr<int[]> index;
  if (job.index_output) {
    index.reset(new int[n_cells]);
    for (std::size_t k = 0; k < n_cells; ++k) {
      index[k] = job.start_index ? job.start_index[k] : static_cast<int>(k + 1);
    }
  }
  ModeSamplers samplers;
  if (!still) {
    samplers = mode_samplers(rules, job.mode, nrow, ncol, job.wt_row, job.wt_col);
  }
  const bool can_step = !still && samplers.can_step;
  const Direction first = rules.alternating_even;
  const bool second_first = job.second_first && job.mode == SwapMode::alternating;
  InterruptPoll poll;
  RunContext ctx{nrow,           ncol,
                 state.n_levels, rules.needs_codes ? state.codes.get() : cells.get(),
                 index.get(),    samplers.rows,
                 samplers.cols,  poll};
  std::vector<int> scratch;
  int64_t moves = 0;
  ChainUniforms* gen = nullptr;
  // One interval is one routine call of n steps. An interval that starts its
  // alternation the other way is two calls: one step that way, then n - 1
  // alternating steps as usual (and so curvecat renumbers before each).
  auto call = [&](int n, Direction from) {
    if (rules.needs_codes) renumber_codes(state, scratch);
    gen->run([&](auto& draw) { moves += advance(step, ctx, job.mode, from, n, draw); });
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
  view.cells = cells.get();
  view.coded = rules.needs_codes ? &state : nullptr;
  view.index = index.get();

  gen = &job.sink->load_generator();
  interval(job.burnin);
  for (int k = 0; k < job.nsim; ++k) {
    interval(job.thin);
    job.sink->emit(k, view);
  }
  return job.sink->finish(view, moves);
}

// A run of c0cat or r0cat: every sample is the start matrix (or the index numbers
// 1, 2, ...) shuffled afresh by `shuffle(cells, nrow, ncol, gen)`, in the result's
// slice itself when it can hold it.
template <class Shuffle>
SEXP run_shuffle_chain(Shuffle shuffle, ChainJob& job) {
  const int nrow = job.nrow, ncol = job.ncol;
  const std::size_t n_cells = static_cast<std::size_t>(nrow) * ncol;
  check_matrix(job.start);
  const bool still = nrow == 0 || ncol == 0;
  std::unique_ptr<int[]> scratch;
  const int* src = INTEGER(job.start);
  ChainUniforms& gen = job.sink->load_generator();
  SampleView view;
  for (int k = 0; k < job.nsim; ++k) {
    int* cells = job.sink->direct_slice(k);
    if (!cells) {
      if (!scratch) scratch.reset(new int[n_cells]);
      cells = scratch.get();
    }
    if (job.index_output) {
      for (std::size_t c = 0; c < n_cells; ++c) cells[c] = static_cast<int>(c + 1);
    } else {
      std::copy(src, src + n_cells, cells);
    }
    if (!still) gen.run([&](auto& draw) { shuffle(cells, nrow, ncol, draw); });
    (job.index_output ? view.index : view.cells) = cells;
    job.sink->emit(k, view);
  }
  return job.sink->finish(view, 0);
}

// The chains of the five algorithms, one in each algorithm's file.
SEXP c0cat_chain(ChainJob& job);
SEXP r0cat_chain(ChainJob& job);
SEXP curvecat_chain(ChainJob& job);
SEXP swapcat_chain(ChainJob& job);
SEXP tswapcat_chain(ChainJob& job);

}  // namespace morvane

#endif  // MORVANE_CHAIN_H
