// r0cat: every row is shuffled by its own uniform random permutation.
#include "morvane.h"

namespace morvane {

IntegerMatrix r0cat_cpp(IntegerMatrix mat, int n_iter, std::string output) {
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

  // A row is contiguous in the row-major codes, so it is shuffled in place; the
  // swaps leave the same arrangement as a shuffled permutation vector would (see
  // c0cat). Its index entries lie nrow apart.
  InterruptPoll poll;
  for (int row = 0; row < nrow; ++row) {
    poll_interrupt(poll, static_cast<uint32_t>(ncol));
    int* line = state.codes.data() + static_cast<std::size_t>(row) * ncol;
    for (int i = ncol - 1; i >= 1; --i) {
      const int j = draw_shuffle_target(i);
      std::swap(line[i], line[j]);
      if (idx) {
        std::swap(idx[row + static_cast<std::size_t>(i) * nrow],
                  idx[row + static_cast<std::size_t>(j) * nrow]);
      }
    }
  }
  if (index_output) return index;
  return decode_cat_state(state);
}

}  // namespace morvane
