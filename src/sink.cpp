// A routine call's sink (sink.h).
#include "sink.h"

#include <algorithm>

namespace morvane {

MatrixSink::MatrixSink(int nrow, int ncol, bool index_output)
    : result_(Rcpp::no_init(nrow, ncol)), index_output_(index_output) {}

int* MatrixSink::direct_slice(int) { return INTEGER(result_); }

void MatrixSink::emit(int, const SampleView& view) {
  int* d = INTEGER(result_);
  const int* made = index_output_ ? view.index : view.cells;
  if (made == d) return;
  const std::size_t n_cells = static_cast<std::size_t>(result_.nrow()) * result_.ncol();
  if (made) {
    std::copy(made, made + n_cells, d);
  } else {
    decode_into(*view.coded, d);
  }
}

SEXP MatrixSink::finish(const SampleView&, int64_t) {
  uniforms_.hand_back();
  return result_;
}

}  // namespace morvane
