// What a run is asked to do, read from R once at the boundary into plain values.
//
// A routine call is a run of one sample: thin = n_iter steps from the input (c0cat
// and r0cat shuffle it once). A chain is a run of nsim samples, the burn-in first.
// The readers make every check of their call, in the order the call makes them,
// and convert a weight matrix only when the mode draws with it; below them
// nothing can fail but an allocation or an interrupt.
#ifndef MORVANE_JOB_H
#define MORVANE_JOB_H

#include <Rcpp.h>

#include <string>
#include <vector>

#include "algorithms.h"
#include "builtin.h"
#include "swap_family.h"

namespace morvane {

struct Job {
  const int* start = nullptr;        // the first state, nrow x ncol column-major
  const int* start_index = nullptr;  // its index numbers, or none: 1, 2, ...
  int nrow = 0;
  int ncol = 0;
  SwapMode mode = SwapMode::vertical;
  // Intervals of "alternating" start with the other direction: each is one step
  // that way, then the usual alternation.
  bool second_first = false;
  int burnin = 0;
  int thin = 1;
  int nsim = 1;
  bool index_output = false;
  bool count_moves = false;  // a chain counts the steps that moved something
  // The pairs' weights in slot order where the mode weighs them (weighs_rows,
  // weighs_cols); empty for uniform pairs.
  std::vector<double> wt_row;
  std::vector<double> wt_col;
  // The restriction (restriction.h), empty when there is none: the cells that
  // never move (column-major), and each row's and column's stratum, 0-based.
  std::vector<unsigned char> fixed;
  std::vector<int> row_stratum;
  std::vector<int> col_stratum;
  int n_row_strata = 0;
  int n_col_strata = 0;
  bool restricted() const {
    return !fixed.empty() || !row_stratum.empty() || !col_stratum.empty();
  }
  // A batch of runs (the parallel construction's, from its hub): every sample is
  // a run of `thin` steps from the start, run k drawing from its own stream, the
  // .Random.seed at run_seeds[k * seed_length]. Empty for a chain.
  std::vector<int> run_seeds;
  int seed_length = 0;
  bool batch() const { return !run_seeds.empty(); }
  const int* seed_of(int k) const {
    return run_seeds.data() + static_cast<std::size_t>(k) * seed_length;
  }
};

// Where a run's samples go (sink.h), as R describes a chain's: R objects all. A
// routine call's one sample goes into a fresh matrix, and it has no environment.
struct ChainOutput {
  bool routine = false;
  SEXP out = R_NilValue;     // environment for the counts, the state and failures
  SEXP values = R_NilValue;  // the value of each code 1, 2, ..., or none
  SEXP statistic = R_NilValue;
  bool builtin = false;  // a built-in statistic, computed here (builtin.h)
  BuiltinDefinition builtin_definition;
  SEXP check_value = R_NilValue;
  SEXP new_store = R_NilValue;
  SEXP sample_attrs = R_NilValue;
  SEXP array_attrs = R_NilValue;
  SEXP into = R_NilValue;  // a result to write the samples into, from slice into_first
  int into_first = 0;
  SEXP tick = R_NilValue;
  const int* x = nullptr;  // the matrix a sample is compared with, until one moved
  bool moved = false;
  bool keep_state = false;
  bool sequential = false;
};

struct ChainRequest {
  Algorithm algorithm = Algorithm::c0cat;
  Rcpp::RObject start;  // holds the coerced start matrix that job.start points into
  Job job;
  ChainOutput output;
};

// A routine call's arguments, as its wrapper converted them (init.cpp). c0cat
// and r0cat take no swaps and no weights.
struct RoutineCall {
  Algorithm algorithm;
  Rcpp::IntegerMatrix mat;
  int n_iter;
  std::string swaps;
  std::string output;
  Rcpp::Nullable<Rcpp::NumericMatrix> wt_row;
  Rcpp::Nullable<Rcpp::NumericMatrix> wt_col;
};

// A routine call, as a run of one sample. False when the call is degenerate and
// hands back its input.
bool read_routine_call(RoutineCall& call, ChainRequest& request);

// A chain, as the list that R's chain_job() makes describes it.
void read_chain_job(SEXP list, ChainRequest& request);

}  // namespace morvane

#endif  // MORVANE_JOB_H
