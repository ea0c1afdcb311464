// A chain's statistic mode: each sample in turn goes into one matrix of the
// input's type, which is handed to the statistic, and the statistic's values are
// kept side by side.
//
// The matrix is reused while R's reference count shows that the statistic kept no
// reference to it, and replaced by a fresh one as soon as it did, so a statistic
// that keeps its argument sees every sample as it was. A value that is not a
// plain atomic vector, or not of the first value's length, or whose names are not
// the first value's in the same order, goes to R's check_value(), which stops with
// the package's message or hands back the value without its class, matched to the
// first value by name; values whose type changes along the chain are promoted as
// c() would promote them.
#ifndef MORVANE_STATISTIC_H
#define MORVANE_STATISTIC_H

#include <Rcpp.h>

#include <vector>

#include "generator_state.h"
#include "job.h"

namespace morvane {

class StatisticStore {
 public:
  StatisticStore(const ChainOutput& output, int nsim, SEXPTYPE cell_type,
                 R_xlen_t n_cells);
  ~StatisticStore();
  StatisticStore(const StatisticStore&) = delete;
  StatisticStore& operator=(const StatisticStore&) = delete;

  // The matrix the next sample is written into.
  SEXP sample() const { return sample_; }
  // Calls the statistic on sample k, with the generator state handed back to R
  // meanwhile, and keeps its value.
  void take(int k, Uniforms& uniforms);
  // Whether the statistic sent the generator back to the same state after every
  // sample (a set.seed() in it).
  bool seed_reset() const { return seed_reset_; }
  // The generator was set to a fresh stream: the next statistic is not compared
  // with the one before.
  void forget_seed() { seed_after_.clear(); }
  // The values kept: a vector, or a matrix of one column per sample.
  SEXP result();

 private:
  SEXP new_sample() const;
  SEXP call_statistic(Uniforms& uniforms);
  bool named_as_first(int k, SEXP value) const;
  void keep(int k, SEXP value);

  SEXP statistic_;
  SEXP check_value_;
  SEXP new_store_;
  SEXP sample_attrs_;
  int nsim_;
  SEXPTYPE cell_type_;
  R_xlen_t n_cells_;
  SEXP sample_ = R_NilValue;
  SEXP call_ = R_NilValue;
  PROTECT_INDEX sample_ipx_ = 0;
  PROTECT_INDEX call_ipx_ = 0;
  Rcpp::RObject kept_;
  Rcpp::RObject names_;
  R_xlen_t width_ = 0;
  // The generator state after the statistic before, to see a reseeding one.
  std::vector<int> seed_after_;
  bool seed_reset_ = false;
};

}  // namespace morvane

#endif  // MORVANE_STATISTIC_H
