// The routine table and the .Call wrappers.
//
// Each wrapper opens R's random-number scope before anything else, converts its
// arguments one statement at a time from the last to the first (so which error
// wins never depends on a compiler's order of evaluating call arguments), calls
// the algorithm and returns its matrix. BEGIN_RCPP / END_RCPP turn exceptions into
// R errors after the scopes have unwound, so the generator state is saved first.
//
// The result holder is declared before the scope: closing the scope saves the
// generator state, which allocates, so the result must still be protected then.
#include <R_ext/Rdynload.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include "builtin.h"
#include "ess.h"
#include "figures.h"
#include "morvane.h"

using morvane::Algorithm;

// c0cat and r0cat take the matrix, n_iter and output; the swap family takes swaps
// after n_iter, and the weights of the row pairs and the column pairs last.
static SEXP call_routine(Algorithm algorithm, SEXP mat_sexp, SEXP n_iter_sexp,
                         SEXP swaps_sexp, SEXP output_sexp, SEXP wt_row_sexp,
                         SEXP wt_col_sexp) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  morvane::RoutineCall call;
  call.algorithm = algorithm;
  const bool pairs = morvane::in_swap_family(algorithm);
  if (pairs) {
    call.wt_col = Rcpp::Nullable<Rcpp::NumericMatrix>(wt_col_sexp);
    call.wt_row = Rcpp::Nullable<Rcpp::NumericMatrix>(wt_row_sexp);
  }
  call.output = Rcpp::as<std::string>(output_sexp);
  if (pairs) call.swaps = Rcpp::as<std::string>(swaps_sexp);
  call.n_iter = Rcpp::as<int>(morvane::coerce_scalar_unwind_safe(n_iter_sexp, INTSXP));
  call.mat = Rcpp::IntegerMatrix(morvane::coerce_unwind_safe(mat_sexp, INTSXP));
  result = morvane::routine_cpp(call);
  return result;
  END_RCPP
}

extern "C" SEXP _morvane_c0cat_cpp(SEXP mat, SEXP n_iter, SEXP output) {
  return call_routine(Algorithm::c0cat, mat, n_iter, R_NilValue, output, R_NilValue,
                      R_NilValue);
}

extern "C" SEXP _morvane_r0cat_cpp(SEXP mat, SEXP n_iter, SEXP output) {
  return call_routine(Algorithm::r0cat, mat, n_iter, R_NilValue, output, R_NilValue,
                      R_NilValue);
}

extern "C" SEXP _morvane_curvecat_cpp(SEXP mat, SEXP n_iter, SEXP swaps, SEXP output,
                                      SEXP wt_row, SEXP wt_col) {
  return call_routine(Algorithm::curvecat, mat, n_iter, swaps, output, wt_row, wt_col);
}

extern "C" SEXP _morvane_swapcat_cpp(SEXP mat, SEXP n_iter, SEXP swaps, SEXP output,
                                     SEXP wt_row, SEXP wt_col) {
  return call_routine(Algorithm::swapcat, mat, n_iter, swaps, output, wt_row, wt_col);
}

extern "C" SEXP _morvane_tswapcat_cpp(SEXP mat, SEXP n_iter, SEXP swaps, SEXP output,
                                      SEXP wt_row, SEXP wt_col) {
  return call_routine(Algorithm::tswapcat, mat, n_iter, swaps, output, wt_row, wt_col);
}

// The chain engine manages the generator state itself (see generator_state.h), so
// it opens no random-number scope.
extern "C" SEXP _morvane_chain_cpp(SEXP job) {
  BEGIN_RCPP
  return morvane::chain_cpp(job);
  END_RCPP
}

// A built-in statistic of one matrix, as the chain engine computes it on every
// sample: its value on the observed matrix.
extern "C" SEXP _morvane_builtin_cpp(SEXP mat_sexp, SEXP definition_sexp) {
  BEGIN_RCPP
  const morvane::BuiltinDefinition definition = morvane::read_builtin(definition_sexp);
  Rcpp::IntegerMatrix mat(morvane::coerce_unwind_safe(mat_sexp, INTSXP));
  morvane::BuiltinStatistic statistic(definition, mat.nrow(), mat.ncol());
  Rcpp::NumericVector out(Rcpp::no_init(statistic.width()));
  statistic.compute(INTEGER(mat), REAL(out));
  return out;
  END_RCPP
}

// A vector of `length` elements of the type named, for a run's result in array
// mode, which the run fills in place, every element, before anything reads it:
// left unset, where R's vector() would first write zeros over a result that may
// be gigabytes. (R sets the elements of the types that hold pointers itself.)
extern "C" SEXP _morvane_ess_cpp(SEXP values_sexp, SEXP sizes_sexp) {
  BEGIN_RCPP
  return morvane::effective_sizes(Rcpp::NumericMatrix(values_sexp), Rcpp::IntegerVector(sizes_sexp));
  END_RCPP
}

// The counts, moments and quantiles of every statistic's null values; NA where a
// statistic has none (see figures.h).
extern "C" SEXP _morvane_figures_cpp(SEXP null_sexp, SEXP observed_sexp, SEXP probs_sexp,
                                     SEXP tolerance_sexp) {
  BEGIN_RCPP
  Rcpp::NumericMatrix null(null_sexp);
  Rcpp::NumericVector observed(observed_sexp);
  Rcpp::NumericVector probs(probs_sexp);
  const double tolerance = Rcpp::as<double>(tolerance_sexp);
  if (observed.size() != null.nrow()) Rcpp::stop("One observed value a statistic is needed.");
  const std::vector<double> p(probs.begin(), probs.end());
  const morvane::FigureColumns f =
      morvane::test_figures(REAL(null), null.nrow(), null.ncol(), REAL(observed), p, tolerance);
  Rcpp::NumericMatrix quantiles(null.nrow(), static_cast<int>(p.size()));
  std::copy(f.quantiles.begin(), f.quantiles.end(), quantiles.begin());
  return Rcpp::List::create(
      Rcpp::Named("n_null") = f.n_null, Rcpp::Named("n_na") = f.n_na,
      Rcpp::Named("n_inf") = f.n_inf, Rcpp::Named("mean") = f.mean, Rcpp::Named("sd") = f.sd,
      Rcpp::Named("below") = f.below, Rcpp::Named("equal") = f.equal,
      Rcpp::Named("above") = f.above, Rcpp::Named("no_spread") = f.no_spread,
      Rcpp::Named("first") = f.first,
      Rcpp::Named("quantiles") = quantiles);
  END_RCPP
}

extern "C" SEXP _morvane_unset_vector_cpp(SEXP type_sexp, SEXP length_sexp) {
  BEGIN_RCPP
  if (TYPEOF(type_sexp) != STRSXP || Rf_xlength(type_sexp) != 1)
    Rcpp::stop("`type` must be a string");
  const SEXPTYPE type = Rf_str2type(CHAR(STRING_ELT(type_sexp, 0)));
  const double length = Rf_asReal(length_sexp);
  if (!(length >= 0 && length <= static_cast<double>(R_XLEN_T_MAX))) {
    Rcpp::stop("`length` must be a number of elements");
  }
  switch (type) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case STRSXP:
    case RAWSXP:
      return Rf_allocVector(type, static_cast<R_xlen_t>(length));
    default:
      Rcpp::stop("`type` must be an atomic type");
  }
  END_RCPP
}

// Holds SIGINT back (`hold` TRUE) or lets it through (FALSE), and returns whether
// it was held before: R takes an interrupt during a wait on a socket even under
// suspendInterrupts(), which could cut a message to a worker half way. A signal
// held arrives once let through and is handled as any. (Windows has no signal to
// hold; there R's own suspension is all there is.)
extern "C" SEXP _morvane_hold_interrupts_cpp(SEXP hold_sexp) {
  const int hold = Rf_asLogical(hold_sexp);
  // Nothing here has a destructor, so R's error may jump straight out.
  if (hold == NA_LOGICAL) Rf_error("`hold` must be TRUE or FALSE");
  // Made before the mask changes, so that nothing can fail after it has; not by
  // Rf_ScalarLogical(), whose result is R's one shared FALSE, not to be written.
  SEXP was = PROTECT(Rf_allocVector(LGLSXP, 1));
  LOGICAL(was)[0] = FALSE;
#ifndef _WIN32
  sigset_t sigint, before;
  sigemptyset(&sigint);
  sigaddset(&sigint, SIGINT);
  pthread_sigmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &sigint, &before);
  LOGICAL(was)[0] = sigismember(&before, SIGINT) == 1;
#endif
  UNPROTECT(1);
  return was;
}

// clang-format off
static const R_CallMethodDef call_entries[] = {
    {"_morvane_c0cat_cpp",    (DL_FUNC)&_morvane_c0cat_cpp,    3},
    {"_morvane_curvecat_cpp", (DL_FUNC)&_morvane_curvecat_cpp, 6},
    {"_morvane_r0cat_cpp",    (DL_FUNC)&_morvane_r0cat_cpp,    3},
    {"_morvane_swapcat_cpp",  (DL_FUNC)&_morvane_swapcat_cpp,  6},
    {"_morvane_tswapcat_cpp", (DL_FUNC)&_morvane_tswapcat_cpp, 6},
    {"_morvane_chain_cpp",    (DL_FUNC)&_morvane_chain_cpp,    1},
    {"_morvane_builtin_cpp",  (DL_FUNC)&_morvane_builtin_cpp,  2},
    {"_morvane_ess_cpp",      (DL_FUNC)&_morvane_ess_cpp,      2},
    {"_morvane_figures_cpp",  (DL_FUNC)&_morvane_figures_cpp,  4},
    {"_morvane_unset_vector_cpp", (DL_FUNC)&_morvane_unset_vector_cpp, 2},
    {"_morvane_hold_interrupts_cpp", (DL_FUNC)&_morvane_hold_interrupts_cpp, 1},
    {NULL, NULL, 0}};
// clang-format on

extern "C" void R_init_morvane(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_entries, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
