// r0cat: every row is shuffled by its own uniform random permutation.
#include "frame.h"
#include "restriction.h"

namespace morvane {

namespace {

// Rows are gathered in bands of this many rows, so that R's column-major storage
// is walked a cache line at a time instead of a page apart.
constexpr int kBand = 32;

// A row's cells lie nrow apart in R's storage. A band of rows is copied into a
// row-major buffer a column segment at a time, its rows are shuffled top to bottom
// (the draw order) as contiguous lines, and the band is copied back.
struct ShuffleRows {
  template <class Gen>
  void operator()(int* cells, int nrow, int ncol, Gen& gen) const {
    InterruptPoll poll;
    if (nrow == 1) {
      // A single row is contiguous already.
      shuffle_line(cells, ncol, poll, gen);
      return;
    }
    const int band = std::min(nrow, kBand);
    std::vector<int> band_buf(static_cast<std::size_t>(band) * ncol);
    int* rows = band_buf.data();
    for (int i0 = 0; i0 < nrow; i0 += band) {
      const int height = std::min(band, nrow - i0);
      for (int c = 0; c < ncol; ++c) {
        const int* column = cells + static_cast<std::size_t>(c) * nrow + i0;
        for (int r = 0; r < height; ++r)
          rows[static_cast<std::size_t>(r) * ncol + c] = column[r];
      }
      for (int r = 0; r < height; ++r) {
        poll_interrupt(poll, 1);
        shuffle_line(rows + static_cast<std::size_t>(r) * ncol, ncol, poll, gen);
      }
      for (int c = 0; c < ncol; ++c) {
        int* column = cells + static_cast<std::size_t>(c) * nrow + i0;
        for (int r = 0; r < height; ++r)
          column[r] = rows[static_cast<std::size_t>(r) * ncol + c];
      }
    }
  }
};

}  // namespace

SEXP r0cat_run(const Job& job, Sink& sink) {
  if (job.restricted()) return restricted_shuffle_run(job, sink, false);
  return run_shuffles(ShuffleRows(), job, sink);
}

}  // namespace morvane
