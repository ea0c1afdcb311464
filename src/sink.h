// Where a run's samples go: a chain's array or statistics, or the one matrix of
// a routine call (ChainSink). A sink also holds the run's generator state, since
// it knows when R code runs between samples.
#ifndef MORVANE_SINK_H
#define MORVANE_SINK_H

#include <Rcpp.h>

#include <cstdint>
#include <memory>

#include "builtin.h"
#include "cat_state.h"
#include "generator_state.h"
#include "job.h"

namespace morvane {

// A sample as the run holds it: the values in R's column-major layout, or the
// row-major codes of a CatState; with the index form, also the index numbers.
struct SampleView {
  const int* cells = nullptr;
  const CatState* coded = nullptr;
  const int* index = nullptr;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Storage for sample k, when the run can make the sample there as it is (the
  // integer cells of the form asked for), or nullptr.
  virtual int* direct_slice(int k) = 0;
  // Sample k is made: write it, or hand it to the statistic.
  virtual void emit(int k, const SampleView& view) = 0;
  // The run's end: its result, after the generator state went back to R.
  virtual SEXP finish(const SampleView& view, int64_t moves) = 0;
  // The generator state is the run's from here on, until finish() or an unwind:
  // R's own, or, given `seed` (a .Random.seed of `length` ints), that stream's.
  Uniforms& load_generator(const int* seed = nullptr, int length = 0) {
    if (seed) {
      uniforms_.load(seed, length);
    } else {
      uniforms_.load();
    }
    loaded();
    return uniforms_;
  }

 protected:
  // The generator was loaded: once for a chain, before every run of a batch.
  virtual void loaded() {}
  Uniforms uniforms_;
};

// A chain's samples, straight into the result array or through the statistic; a
// routine call's one sample, into a fresh integer matrix with dim alone
// (sink.cpp).
class ChainSink : public Sink {
 public:
  ChainSink(const Job& job, const ChainOutput& output);
  ~ChainSink() override;
  ChainSink(const ChainSink&) = delete;
  ChainSink& operator=(const ChainSink&) = delete;

  // The result could not be allocated; R has the condition as `failure`.
  bool failed() const;
  int* direct_slice(int k) override;
  void emit(int k, const SampleView& view) override;
  SEXP finish(const SampleView& view, int64_t moves) override;

 private:
  void loaded() override;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvane

#endif  // MORVANE_SINK_H
