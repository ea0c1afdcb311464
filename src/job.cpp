// The readers of job.h: every check of a routine call or a chain, in its order.
#include "job.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "coerce.h"

namespace morvane {

using Rcpp::IntegerMatrix;
using Rcpp::Nullable;
using Rcpp::NumericMatrix;

namespace {

// R's `dim<-` never makes a dimension that is negative or does not describe the
// vector's length, but corrupt serialized data or other native code can. Every
// reader of a matrix trusts its dimensions, so such an object is refused.
void check_matrix_shape(SEXP x) {
  const int* d = INTEGER(Rf_getAttrib(x, R_DimSymbol));
  if (d[0] < 0 || d[1] < 0 || static_cast<R_xlen_t>(d[0]) * d[1] != Rf_xlength(x)) {
    throw Rcpp::not_a_matrix();
  }
}

// The cell arithmetic of every algorithm is 32-bit; R's long vectors could exceed it.
void check_cell_count(int nrow, int ncol) {
  if (static_cast<int64_t>(nrow) * ncol > INT_MAX) {
    Rcpp::stop("Matrix has more than 2147483647 cells.");
  }
}

void check_matrix(const IntegerMatrix& mat) {
  if (!Rf_isMatrix(mat)) throw Rcpp::not_a_matrix();
  check_matrix_shape(mat);
  check_cell_count(mat.nrow(), mat.ncol());
}

SwapMode parse_swaps(const std::string& swaps) {
  if (swaps == "vertical") return SwapMode::vertical;
  if (swaps == "horizontal") return SwapMode::horizontal;
  if (swaps == "alternating") return SwapMode::alternating;
  Rcpp::stop(
      "Invalid swaps parameter. Must be 'vertical', 'horizontal', or 'alternating'.");
}

// The weights of the pairs of n items from the strict upper triangle of the
// leading n x n block of W, in slot order; none for a W of no rows.
std::vector<double> pair_weights(int n, const NumericMatrix& W) {
  check_matrix_shape(W);
  const int r = W.nrow();
  if (r == 0) return std::vector<double>();
  const int64_t m = pair_count(n);
  if (m > INT_MAX) Rcpp::stop("Too many items for a weight matrix.");
  if (n >= 2 && (r < n || W.ncol() < n)) {
    const std::string side = std::to_string(n);
    Rcpp::stop("Weight matrix must be at least " + side + " x " + side + ".");
  }
  std::vector<double> weights(static_cast<std::size_t>(m));
  const double* w = REAL(W);
  for (int a = 0, k = 0; a < n - 1; ++a) {
    for (int b = a + 1; b < n; ++b, ++k) {
      const double x = w[a + static_cast<R_xlen_t>(b) * r];
      if (x < 0) Rcpp::stop("Weight matrix contains negative values.");
      weights[k] = x;
    }
  }
  return weights;
}

std::vector<double> read_weights(int n, Nullable<NumericMatrix>& weights) {
  if (weights.isNull()) return std::vector<double>();
  NumericMatrix W(coerce_unwind_safe(weights.get(), REALSXP));
  return pair_weights(n, W);
}

// The weights a mode draws with, row pairs first.
void read_mode_weights(Job& job, Nullable<NumericMatrix>& wt_row,
                       Nullable<NumericMatrix>& wt_col) {
  if (weighs_rows(job.mode)) job.wt_row = read_weights(job.nrow, wt_row);
  if (weighs_cols(job.mode)) job.wt_col = read_weights(job.ncol, wt_col);
}

void start_at(Job& job, const IntegerMatrix& mat) {
  job.start = INTEGER(mat);
  job.nrow = mat.nrow();
  job.ncol = mat.ncol();
}

}  // namespace

bool read_routine_call(RoutineCall& call, ChainRequest& request) {
  const AlgorithmEntry& entry = entry_of(call.algorithm);
  const IntegerMatrix& mat = call.mat;
  if (!entry.rules) {
    if (!Rf_isMatrix(mat)) throw Rcpp::not_a_matrix();
    // n_iter is a switch: a call shuffles once, whatever its count.
    if (mat.nrow() == 0 || call.n_iter < 1 || mat.ncol() == 0) return false;
  } else if (call.n_iter <= 0 || family_still(*entry.rules, mat.nrow(), mat.ncol())) {
    return false;
  }
  Job& job = request.job;
  job.index_output = call.output == "index";
  check_matrix(mat);
  request.algorithm = call.algorithm;
  request.start = mat;
  start_at(job, mat);
  if (entry.rules) {
    job.mode = parse_swaps(call.swaps);
    read_mode_weights(job, call.wt_row, call.wt_col);
    job.thin = call.n_iter;
  }
  request.output.routine = true;
  return true;
}

namespace {

// A field of the job, or NULL when it has none (R drops a list element set to NULL).
SEXP field(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) Rcpp::stop("The chain's job must be a named list.");
  for (R_xlen_t k = 0; k < Rf_xlength(list); ++k) {
    if (std::strcmp(CHAR(STRING_ELT(names, k)), name) == 0) return VECTOR_ELT(list, k);
  }
  return R_NilValue;
}

int int_field(SEXP job, const char* name) {
  return Rcpp::as<int>(coerce_scalar_unwind_safe(field(job, name), INTSXP));
}

bool flag_field(SEXP job, const char* name) { return Rcpp::as<bool>(field(job, name)); }

std::string string_field(SEXP job, const char* name) {
  return Rcpp::as<std::string>(field(job, name));
}

SEXP function_field(SEXP job, const char* name) {
  SEXP f = field(job, name);
  if (f != R_NilValue && !Rf_isFunction(f)) {
    Rcpp::stop(std::string("The chain's '") + name + "' must be a function or NULL.");
  }
  return f;
}

Algorithm algorithm_named(const std::string& name) {
  const AlgorithmEntry* entry = entry_named(name.c_str());
  if (!entry) Rcpp::stop("Unknown algorithm '" + name + "'.");
  return entry->algorithm;
}

// What the sink reads: where the samples go, and what they are compared with.
void read_output(SEXP list, const Job& job, ChainOutput& o) {
  o.out = field(list, "out");
  if (!Rf_isEnvironment(o.out)) Rcpp::stop("The chain's 'out' must be an environment.");
  o.keep_state = flag_field(list, "keep_state");
  o.tick = function_field(list, "tick");
  const std::size_t n_cells = static_cast<std::size_t>(job.nrow) * job.ncol;
  if (!job.index_output) {
    o.values = field(list, "values");
    if (o.values != R_NilValue) {
      switch (TYPEOF(o.values)) {
        case INTSXP:
        case LGLSXP:
        case REALSXP:
        case STRSXP:
          break;
        default:
          Rcpp::stop("The chain's 'values' must be NULL or an atomic vector.");
      }
      // Every code must name a value; the chain only moves cells, so checking the
      // start checks every sample.
      const R_xlen_t n_values = Rf_xlength(o.values);
      for (std::size_t p = 0; p < n_cells; ++p) {
        if (job.start[p] < 1 || job.start[p] > n_values) {
          Rcpp::stop("A code of the chain has no value.");
        }
      }
    }
  }
  if (o.sequential) {
    // Once a chain has moved, nothing is compared with x, which need not be given.
    o.moved = flag_field(list, "moved");
    SEXP x = field(list, "x");
    if (!o.moved) {
      if (TYPEOF(x) != INTSXP || Rf_xlength(x) != static_cast<R_xlen_t>(n_cells)) {
        Rcpp::stop("The chain's 'x' must be an integer matrix of the chain's shape.");
      }
      o.x = INTEGER(x);
    }
  }
  SEXP builtin = field(list, "builtin");
  if (builtin != R_NilValue) {
    o.builtin = true;
    o.builtin_definition = read_builtin(builtin);
    return;
  }
  o.statistic = function_field(list, "statistic");
  if (o.statistic == R_NilValue) {
    o.array_attrs = field(list, "array_attrs");
    o.into = field(list, "into");
    if (o.into != R_NilValue) o.into_first = int_field(list, "into_first");
    return;
  }
  o.check_value = function_field(list, "check_value");
  o.new_store = function_field(list, "new_store");
  if (o.check_value == R_NilValue || o.new_store == R_NilValue) {
    Rcpp::stop("A chain with a statistic needs 'check_value' and 'new_store'.");
  }
  o.sample_attrs = field(list, "sample_attrs");
}

// A stratum of every line, coded 1, 2, ... in R; none for NULL.
int read_strata(SEXP codes, int n, const char* name, std::vector<int>& stratum) {
  if (codes == R_NilValue) return 0;
  if (TYPEOF(codes) != INTSXP || Rf_xlength(codes) != n) {
    Rcpp::stop(std::string("The chain's '") + name +
               "' must be integer, one code per line.");
  }
  const int* c = INTEGER(codes);
  int n_strata = 0;
  stratum.resize(n);
  for (int i = 0; i < n; ++i) {
    if (c[i] < 1)
      Rcpp::stop(std::string("The chain's '") + name + "' must hold codes 1, 2, ...");
    stratum[i] = c[i] - 1;
    n_strata = std::max(n_strata, c[i]);
  }
  return n_strata;
}

void read_restriction(SEXP list, Job& job) {
  SEXP fixed = field(list, "fixed");
  if (fixed != R_NilValue) {
    const R_xlen_t n_cells = static_cast<R_xlen_t>(job.nrow) * job.ncol;
    if (TYPEOF(fixed) != LGLSXP || Rf_xlength(fixed) != n_cells) {
      Rcpp::stop("The chain's 'fixed' must be logical, one value per cell.");
    }
    const int* f = LOGICAL(fixed);
    job.fixed.resize(n_cells);
    for (R_xlen_t k = 0; k < n_cells; ++k) job.fixed[k] = f[k] != 0;
  }
  job.n_row_strata =
      read_strata(field(list, "row_strata"), job.nrow, "row_strata", job.row_stratum);
  job.n_col_strata =
      read_strata(field(list, "col_strata"), job.ncol, "col_strata", job.col_stratum);
}

// The streams of a batch's runs: one .Random.seed per sample, all of one length.
void read_seeds(SEXP seeds, Job& job) {
  if (seeds == R_NilValue) return;
  if (TYPEOF(seeds) != VECSXP || Rf_xlength(seeds) != job.nsim || job.nsim < 1) {
    Rcpp::stop("The chain's 'seeds' must be a list of one seed per sample.");
  }
  if (job.burnin != 0) Rcpp::stop("The runs of a batch spend no burn-in.");
  job.seed_length = static_cast<int>(Rf_xlength(VECTOR_ELT(seeds, 0)));
  job.run_seeds.resize(static_cast<std::size_t>(job.nsim) * job.seed_length);
  for (int k = 0; k < job.nsim; ++k) {
    SEXP seed = VECTOR_ELT(seeds, k);
    if (TYPEOF(seed) != INTSXP || Rf_xlength(seed) != job.seed_length ||
        job.seed_length < 1) {
      Rcpp::stop("The chain's 'seeds' must be integer vectors of one length.");
    }
    std::copy(INTEGER(seed), INTEGER(seed) + job.seed_length,
              job.run_seeds.begin() + static_cast<std::ptrdiff_t>(k) * job.seed_length);
  }
}

}  // namespace

void read_chain_job(SEXP list, ChainRequest& request) {
  if (TYPEOF(list) != VECSXP) Rcpp::stop("The chain's job must be a list.");
  const Algorithm algorithm = algorithm_named(string_field(list, "algorithm"));
  request.algorithm = algorithm;
  Job& job = request.job;
  IntegerMatrix start(coerce_unwind_safe(field(list, "start"), INTSXP));
  check_matrix(start);
  request.start = start;
  start_at(job, start);
  job.nsim = int_field(list, "nsim");
  job.burnin = int_field(list, "burnin");
  job.thin = int_field(list, "thin");
  if (job.nsim < 0) Rcpp::stop("The chain's 'nsim' must not be negative.");
  job.index_output = string_field(list, "output") == "index";
  job.count_moves = true;
  read_restriction(list, job);
  const bool sequential = in_swap_family(algorithm);
  if (sequential) {
    job.mode = parse_swaps(string_field(list, "swaps"));
    job.second_first = string_field(list, "start_direction") == "second";
    // A chain that cannot move reads no weights, as a routine call would not.
    if (!family_still(rules_of(algorithm), job.nrow, job.ncol)) {
      Nullable<NumericMatrix> wt_row(field(list, "wt_row"));
      Nullable<NumericMatrix> wt_col(field(list, "wt_col"));
      read_mode_weights(job, wt_row, wt_col);
    }
    SEXP start_index = field(list, "start_index");
    if (job.index_output && start_index != R_NilValue) {
      if (TYPEOF(start_index) != INTSXP || Rf_xlength(start_index) != Rf_xlength(start)) {
        Rcpp::stop("The chain's 'start_index' must be integer, one number per cell.");
      }
      job.start_index = INTEGER(start_index);
    }
    read_seeds(field(list, "seeds"), job);
  } else if (field(list, "seeds") != R_NilValue) {
    Rcpp::stop("The chain's 'seeds' are for curvecat, swapcat and tswapcat.");
  }
  request.output.sequential = sequential;
  read_output(list, job, request.output);
}

}  // namespace morvane
