// The one place that chooses the algorithm: of a chain that R describes, and of
// a routine call, which runs as a chain of one sample. The algorithm entries are
// here too, so that the algorithms' files hold their steps and runs alone.
#include "frame.h"
#include "morvane.h"

namespace morvane {

namespace {

SEXP run(Algorithm algorithm, const Job& job, Sink& sink) {
  switch (algorithm) {
    case Algorithm::c0cat:
      return c0cat_run(job, sink);
    case Algorithm::r0cat:
      return r0cat_run(job, sink);
    case Algorithm::curvecat:
      return curvecat_run(job, sink);
    case Algorithm::swapcat:
      return swapcat_run(job, sink);
    case Algorithm::tswapcat:
      return tswapcat_run(job, sink);
  }
  Rcpp::stop("Unknown algorithm.");
}

// A routine call, read and run as a run of one sample into a MatrixSink; the
// input itself when the call is degenerate.
IntegerMatrix run_line_routine(Algorithm algorithm, IntegerMatrix mat, int n_iter,
                               const std::string& output) {
  Job job;
  if (!read_line_routine(mat, n_iter, output, job)) return mat;
  MatrixSink sink(job.nrow, job.ncol, job.index_output);
  IntegerMatrix result(run(algorithm, job, sink));
  return result;
}

IntegerMatrix run_pair_routine(Algorithm algorithm, IntegerMatrix mat, int n_iter,
                               const std::string& swaps, const std::string& output,
                               Nullable<NumericMatrix>& wt_row,
                               Nullable<NumericMatrix>& wt_col) {
  Job job;
  if (!read_pair_routine(rules_of(algorithm), mat, n_iter, swaps, output, wt_row, wt_col,
                         job)) {
    return mat;
  }
  MatrixSink sink(job.nrow, job.ncol, job.index_output);
  IntegerMatrix result(run(algorithm, job, sink));
  return result;
}

}  // namespace

IntegerMatrix c0cat_cpp(IntegerMatrix mat, int n_iter, std::string output) {
  return run_line_routine(Algorithm::c0cat, mat, n_iter, output);
}

IntegerMatrix r0cat_cpp(IntegerMatrix mat, int n_iter, std::string output) {
  return run_line_routine(Algorithm::r0cat, mat, n_iter, output);
}

IntegerMatrix swapcat_cpp(IntegerMatrix mat, int n_iter, std::string swaps,
                          std::string output, Nullable<NumericMatrix> wt_row,
                          Nullable<NumericMatrix> wt_col) {
  return run_pair_routine(Algorithm::swapcat, mat, n_iter, swaps, output, wt_row, wt_col);
}

IntegerMatrix tswapcat_cpp(IntegerMatrix mat, int n_iter, std::string swaps,
                           std::string output, Nullable<NumericMatrix> wt_row,
                           Nullable<NumericMatrix> wt_col) {
  return run_pair_routine(Algorithm::tswapcat, mat, n_iter, swaps, output, wt_row,
                          wt_col);
}

IntegerMatrix curvecat_cpp(IntegerMatrix mat, int n_iter, std::string swaps,
                           std::string output, Nullable<NumericMatrix> wt_row,
                           Nullable<NumericMatrix> wt_col) {
  return run_pair_routine(Algorithm::curvecat, mat, n_iter, swaps, output, wt_row,
                          wt_col);
}

SEXP chain_cpp(SEXP list) {
  ChainRequest request;
  read_chain_job(list, request);
  ChainSink sink(request.job, request.output);
  if (sink.failed()) return R_NilValue;
  return run(request.algorithm, request.job, sink);
}

}  // namespace morvane
