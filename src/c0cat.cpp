// c0cat: every column is shuffled by its own uniform random permutation.
#include "morvane.h"

namespace morvane {

namespace {

void shuffle_columns(CatState& state, int* idx) {
  const int nrow = state.nrow;
  const int ncol = state.ncol;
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
}

}  // namespace

IntegerMatrix c0cat_cpp(IntegerMatrix mat, int n_iter, std::string output) {
  return run_shuffle(mat, n_iter, output, shuffle_columns);
}

}  // namespace morvane
