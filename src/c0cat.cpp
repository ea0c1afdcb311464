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

  // Exchanging a column's own entries with the shuffle's swaps leaves at position r
  // the entry that a permutation vector shuffled the same way would point to, so no
  // separate permutation is needed. Columns are row-major strided in the codes, so a
  // block of them is copied out a row at a time, shuffled column by column (the draw
  // order), and copied back.
  constexpr int kBlock = 16;
  std::vector<int> block_buf(static_cast<std::size_t>(nrow) * std::min(ncol, kBlock));
  int* block = block_buf.data();
  InterruptPoll poll;
  for (int col0 = 0; col0 < ncol; col0 += kBlock) {
    const int width = std::min(kBlock, ncol - col0);
    for (int r = 0; r < nrow; ++r) {
      const int* row = codes + static_cast<std::size_t>(r) * ncol + col0;
      for (int c = 0; c < width; ++c) block[static_cast<std::size_t>(c) * nrow + r] = row[c];
    }
    for (int c = 0; c < width; ++c) {
      poll_interrupt(poll, static_cast<uint32_t>(nrow));
      int* line = block + static_cast<std::size_t>(c) * nrow;
      int* idx_col = idx ? idx + static_cast<std::size_t>(col0 + c) * nrow : nullptr;
      for (int i = nrow - 1; i >= 1; --i) {
        const int j = draw_shuffle_target(i);
        std::swap(line[i], line[j]);
        if (idx_col) std::swap(idx_col[i], idx_col[j]);
      }
    }
    for (int r = 0; r < nrow; ++r) {
      int* row = codes + static_cast<std::size_t>(r) * ncol + col0;
      for (int c = 0; c < width; ++c) row[c] = block[static_cast<std::size_t>(c) * nrow + r];
    }
  }
  if (index_output) return index;
  return decode_cat_state(state);
}

}  // namespace morvane
