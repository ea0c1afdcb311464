// Rows of a column-major matrix of many rows, read a block at a time. A row read
// in place touches one cache line per value (the values of one statistic lie a
// whole column apart among tens of thousands of statistics), so a block of rows
// is first copied out column by column, each row made contiguous.
#ifndef MORVANE_ROWS_H
#define MORVANE_ROWS_H

#include <Rcpp.h>

#include <vector>

namespace morvane {

// Rows per block: 64 rows of a column share eight cache lines.
constexpr int kRowBlock = 64;

// Rows first .. first + count - 1 of the k x n matrix m, row r of them at
// out[r * n].
inline void copy_rows(const double* m, int k, R_xlen_t n, int first, int count,
                      std::vector<double>& out) {
  out.resize(static_cast<std::size_t>(count) * n);
  double* o = out.data();
  for (R_xlen_t t = 0; t < n; ++t) {
    const double* column = m + first + t * static_cast<R_xlen_t>(k);
    for (int r = 0; r < count; ++r) o[r * n + t] = column[r];
  }
}

}  // namespace morvane

#endif  // MORVANE_ROWS_H
