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

// The restricted runs of c0cat and r0cat (restriction.h) live here, beside the
// unrestricted shuffle whose frame they share.
std::vector<std::vector<int>> strata_members(int n, const std::vector<int>& stratum,
                                                    int n_strata) {
  if (stratum.empty()) {
    std::vector<std::vector<int>> all(1, std::vector<int>(n));
    for (int i = 0; i < n; ++i) all[0][i] = i;
    return all;
  }
  std::vector<std::vector<int>> members(n_strata);
  for (int i = 0; i < n; ++i) members[stratum[i]].push_back(i);
  return members;
}

ShuffleGroups shuffle_groups(const Job& job, bool by_columns) {
  const int nrow = job.nrow, ncol = job.ncol;
  const int n_lines = by_columns ? ncol : nrow;
  const int length = by_columns ? nrow : ncol;
  const std::vector<std::vector<int>> strata =
      by_columns ? strata_members(nrow, job.row_stratum, job.n_row_strata)
                 : strata_members(ncol, job.col_stratum, job.n_col_strata);
  const unsigned char* fixed = job.fixed.empty() ? nullptr : job.fixed.data();
  ShuffleGroups g;
  g.cells.reserve(static_cast<std::size_t>(n_lines) * length);
  for (int line = 0; line < n_lines; ++line) {
    for (const std::vector<int>& members : strata) {
      const std::size_t before = g.cells.size();
      for (int p : members) {
        const int cell = by_columns ? p + line * nrow : line + p * nrow;
        if (!fixed || !fixed[cell]) g.cells.push_back(cell);
      }
      if (g.cells.size() - before >= 2) {
        g.ends.push_back(static_cast<int>(g.cells.size()));
      } else {
        g.cells.resize(before);
      }
    }
  }
  return g;
}

void ShuffleGroups::shuffle(int* values, AnyUniform& gen) const {
  InterruptPoll poll;
  int from = 0;
  for (int end : ends) {
    const int* pos = cells.data() + from;
    for (int i = end - from - 1; i >= 1; --i) {
      const int j = draw_shuffle_target(i, gen);
      std::swap(values[pos[i]], values[pos[j]]);
    }
    poll_interrupt(poll, static_cast<uint32_t>(end - from));
    from = end;
  }
}

SEXP restricted_shuffle_run(const Job& job, Sink& sink, bool by_columns) {
  return run_shuffles(shuffle_groups(job, by_columns), job, sink);
}

SEXP c0cat_run(const Job& job, Sink& sink) {
  if (job.restricted()) return restricted_shuffle_run(job, sink, true);
  return run_shuffles(ShuffleColumns(), job, sink);
}

}  // namespace morvane
