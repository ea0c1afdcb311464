// The built-in statistics, computed on each sample where it is made, with no call
// into R: the C-score, the checkerboard count, the per-pair and summed
// co-occurrence of two categories, and the agreement of neighbouring cells.
//
// A statistic reads the codes the run moves (the routines' codes; a CatState's
// through its levels). The categories arrive as those codes, resolved in R; codes
// of NA cells hold no category and agree with nothing. Buffers are sized once, so
// computing a sample allocates nothing.
#ifndef MORVANE_BUILTIN_H
#define MORVANE_BUILTIN_H

#include <Rcpp.h>

#include <cstdint>
#include <vector>

#include "cat_state.h"

namespace morvane {

enum class BuiltinKind { cscore, checkerboards, pairs, cooccurrence, agreement };

struct BuiltinDefinition {
  BuiltinKind kind = BuiltinKind::cscore;
  std::vector<int> a{0};  // the codes of the category a, or of a set taken as one
  std::vector<int> b{0};
  bool along_rows = true;
  std::vector<int> missing;  // the codes of NA cells
};

// Reads R's description of a built-in statistic (builtin_job() in R/builtin.R).
BuiltinDefinition read_builtin(SEXP definition);

// The presence bits of every column (`words` 64-bit words each) of a and of b (b
// is a when `two` is false), and the count of a in every column.
struct PairInput {
  const uint64_t* a;
  const uint64_t* b;
  bool two;
  int words;
  int ncol;
  const int* count;
  BuiltinKind kind;
};

class BuiltinStatistic {
 public:
  BuiltinStatistic(const BuiltinDefinition& definition, int nrow, int ncol);
  // How many values one sample gives.
  R_xlen_t width() const { return width_; }
  // The values of a sample held as column-major codes, or as a CatState.
  void compute(const int* cells, double* out);
  void compute(const CatState& state, double* out);

 private:
  template <bool row_major, class Code>
  void compute_with(Code code, double* out);

  BuiltinDefinition definition_;
  int nrow_, ncol_, words_;
  R_xlen_t width_;
  std::vector<uint64_t> has_a_, has_b_;  // per column, a bit per row
  std::vector<int> count_a_;
  // The pair loop with the processor's bit count, or without: chosen once.
  double (*pair_sums_)(const PairInput&, double*) = nullptr;
};

}  // namespace morvane

#endif  // MORVANE_BUILTIN_H
