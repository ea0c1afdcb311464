// R's generator state while a run draws from it.
//
// A run (a routine call, or a whole chain) loads R's state once, after its checks
// and before its first draw, and saves it at the end and on every unwind: an
// error, or an interrupt, leaves .Random.seed advanced by the draws made so far.
// Under a generator run here the state lives in this object and R's copy is
// stale until hand_back() makes it true again, which a chain does before it calls
// R code; take_back() then reads the state as that code left it (it may have
// drawn, reseeded or changed the generator's kind). A batch of runs instead
// loads each run's own stream before the run, through .Random.seed, as R code
// that set the stream and called the engine would: its caller keeps the
// session's state and puts it back.
//
// The routine wrappers' Rcpp::RNGScope has loaded R's working state before the
// run loads it here, and saves it after the run has handed it back, so the scope
// saves the state the run left.
#ifndef MORVANE_GENERATOR_STATE_H
#define MORVANE_GENERATOR_STATE_H

#include "generator.h"

namespace morvane {

class Uniforms {
 public:
  Uniforms() = default;
  Uniforms(const Uniforms&) = delete;
  Uniforms& operator=(const Uniforms&) = delete;
  ~Uniforms() {
    if (loaded_) hand_back();
  }

  // Runs f(gen) with a source of draws of the generator's own type, so that the
  // steps inline its draw: the kind is looked at once per run of steps, not once
  // per draw. No R code runs between two steps (an interrupt unwinds out of f),
  // so the kind cannot change within f.
  template <class F>
  void run(F&& f) {
    switch (native_) {
      case Native::mersenne: {
        NativeUniform<MersenneTwister> gen{mt_};
        f(gen);
        return;
      }
      case Native::cmrg: {
        NativeUniform<LEcuyerCmrg> gen{cmrg_};
        f(gen);
        return;
      }
      case Native::none: {
        RUniform gen;
        f(gen);
        return;
      }
    }
  }

  // R's generator state becomes the run's (R creates or repairs it first).
  void load();
  // R's generator is set to `seed`, a .Random.seed of `length` ints (a run's own
  // stream), and loaded as above.
  void load(const int* seed, int length);
  // The run's state goes to R's generator and to .Random.seed; the run is over
  // unless take_back() follows.
  void hand_back();
  // After R code ran: the run continues from R's state as that code left it.
  void take_back();

 private:
  enum class Native { none, mersenne, cmrg };
  // The longest .Random.seed of a generator run here.
  static constexpr int kMaxSeed = 1 + MersenneTwister::kSeedLength;

  void read_seed();
  // Writes the state as .Random.seed holds it; returns its length.
  int write_seed(int* seed) const;

  bool loaded_ = false;
  Native native_ = Native::none;
  int kind_ = 0;  // the kind code, .Random.seed[1]
  MersenneTwister mt_;
  LEcuyerCmrg cmrg_;
};

}  // namespace morvane

#endif  // MORVANE_GENERATOR_STATE_H
