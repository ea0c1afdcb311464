// r0cat: every row is shuffled by its own uniform random permutation.
#include "morvane.h"

namespace morvane {

namespace {

void shuffle_rows(CatState& state, int* idx) {
  const int nrow = state.nrow;
  const int ncol = state.ncol;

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
}

}  // namespace

IntegerMatrix r0cat_cpp(IntegerMatrix mat, int n_iter, std::string output) {
  return run_shuffle(mat, n_iter, output, shuffle_rows);
}

}  // namespace morvane
