// c0cat: every column is shuffled by its own uniform random permutation.
#include "frame.h"
#include "restriction.h"

namespace morvane {

namespace {

// Exchanging a column's own entries with the shuffle's swaps leaves at position r
// the entry that a permutation vector shuffled the same way would point to, so no
// separate permutation is needed. Columns are contiguous in R's storage.
struct ShuffleColumns {
  template <class Gen>
  void operator()(int* cells, int nrow, int ncol, Gen& gen) const {
    InterruptPoll poll;
    for (int col = 0; col < ncol; ++col) {
      poll_interrupt(poll, 1);
      shuffle_line(cells + static_cast<std::size_t>(col) * nrow, nrow, poll, gen);
    }
  }
};

}  // namespace

SEXP c0cat_run(const Job& job, Sink& sink) {
  if (job.restricted()) return restricted_shuffle_run(job, sink, true);
  return run_shuffles(ShuffleColumns(), job, sink);
}

}  // namespace morvane
