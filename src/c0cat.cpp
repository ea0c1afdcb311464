// c0cat: every column is shuffled by its own uniform random permutation.
#include "morvane.h"

namespace morvane {

IntegerMatrix c0cat_cpp(IntegerMatrix mat, int n_iter, std::string output) {
  if (!Rf_isMatrix(mat)) throw Rcpp::not_a_matrix();
  const int nrow = mat.nrow();
  const int ncol = mat.ncol();
  if (nrow == 0 || n_iter < 1 || ncol == 0) return mat;
  const bool index_output = is_index_output(output);

  Rcpp::RNGScope rng_scope;
  CatState state = make_cat_state_from_matrix(mat);
  IntegerMatrix index;
  if (index_output) index = make_index_matrix(nrow, ncol);
  int* idx = index_output ? INTEGER(index) : nullptr;
  int* codes = state.codes.data();

  // Exchanging the line's own entries with the shuffle's swaps leaves at position r
  // the entry that a permutation vector shuffled the same way would point to, so no
  // separate permutation is needed.
  std::vector<int> line_buf(nrow);
  int* line = line_buf.data();
  InterruptPoll poll;
  for (int col = 0; col < ncol; ++col) {
    poll_interrupt(poll, static_cast<uint32_t>(nrow));
    for (int r = 0; r < nrow; ++r) line[r] = codes[r * ncol + col];
    int* idx_col = idx ? idx + static_cast<std::size_t>(col) * nrow : nullptr;
    for (int i = nrow - 1; i >= 1; --i) {
      const int j = draw_shuffle_target(i);
      std::swap(line[i], line[j]);
      if (idx_col) std::swap(idx_col[i], idx_col[j]);
    }
    for (int r = 0; r < nrow; ++r) codes[r * ncol + col] = line[r];
  }
  if (index_output) return index;
  return decode_cat_state(state);
}

}  // namespace morvane
