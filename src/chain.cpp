// The one place that runs an algorithm: a chain that R describes, or a routine
// call, which runs as a chain of one sample into a matrix of its own. Both are
// read into a request (job.h), and the request's algorithm runs into the sink.
#include "frame.h"
#include "morvane.h"

namespace morvane {

namespace {

SEXP run_request(const ChainRequest& request) {
  ChainSink sink(request.job, request.output);
  if (sink.failed()) return R_NilValue;
  return entry_of(request.algorithm).run(request.job, sink);
}

}  // namespace

SEXP routine_cpp(RoutineCall& call) {
  ChainRequest request;
  if (!read_routine_call(call, request)) return call.mat;
  return run_request(request);
}

SEXP chain_cpp(SEXP list) {
  ChainRequest request;
  read_chain_job(list, request);
  return run_request(request);
}

}  // namespace morvane
