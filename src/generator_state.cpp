// Loading R's generator state into a run and handing it back (generator_state.h).
#include "generator_state.h"

#include <Rcpp.h>

#include <cstdlib>
#include <cstring>

namespace morvane {

namespace {

CmrgLanes choose_cmrg_lanes() {
  const char* forced = std::getenv("MORVANE_CMRG_LANES");
  if (forced != nullptr && std::strcmp(forced, "scalar") == 0) return CmrgLanes::scalar;
  if (forced != nullptr && std::strcmp(forced, "base") == 0) return CmrgLanes::base;
#if defined(MORVANE_CMRG_AVX2)
  // Before main(), the processor's features are known only once asked for.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
    return CmrgLanes::avx2;
#endif
  return CmrgLanes::base;
}

SEXP seed_symbol() {
  static SEXP symbol = Rf_install(".Random.seed");
  return symbol;
}

// The generators' numbers in the last two digits of .Random.seed's kind code.
constexpr int kMersenneTwister = 3;
constexpr int kLEcuyerCmrg = 7;

// Writes `length` ints into .Random.seed. The vector it holds is overwritten when
// it is a plain one that nothing else refers to; R code that kept it
// (s <- .Random.seed) keeps it as it was, and the state goes into a fresh bare
// vector, as R's own saving makes every time.
void store_seed(const int* words, int length) {
  SEXP seed = Rf_findVarInFrame(R_GlobalEnv, seed_symbol());
  if (TYPEOF(seed) == INTSXP && !ALTREP(seed) && ATTRIB(seed) == R_NilValue &&
      Rf_xlength(seed) == length && !MAYBE_SHARED(seed)) {
    std::memcpy(INTEGER(seed), words, length * sizeof(int));
  } else {
    seed = PROTECT(Rf_allocVector(INTSXP, length));
    std::memcpy(INTEGER(seed), words, length * sizeof(int));
    Rf_defineVar(seed_symbol(), seed, R_GlobalEnv);
    UNPROTECT(1);
  }
}

}  // namespace

const CmrgLanes cmrg_lanes = choose_cmrg_lanes();

// Reads .Random.seed into a generator run here, when it holds a state of one in
// the form R leaves it after loading.
void Uniforms::read_seed() {
  native_ = Native::none;
  SEXP seed = Rf_findVarInFrame(R_GlobalEnv, seed_symbol());
  if (TYPEOF(seed) != INTSXP || Rf_xlength(seed) < 1) return;
  const int* v = INTEGER(seed);
  const R_xlen_t length = Rf_xlength(seed);
  kind_ = v[0];
  if (kind_ % 100 == kMersenneTwister && length == 1 + MersenneTwister::kSeedLength &&
      mt_.read(v + 1)) {
    native_ = Native::mersenne;
  } else if (kind_ % 100 == kLEcuyerCmrg && length == 1 + LEcuyerCmrg::kSeedLength &&
             cmrg_.read(v + 1)) {
    native_ = Native::cmrg;
  }
}

int Uniforms::write_seed(int* seed) const {
  seed[0] = kind_;
  if (native_ == Native::mersenne) {
    mt_.write(seed + 1);
    return 1 + MersenneTwister::kSeedLength;
  }
  cmrg_.write(seed + 1);
  return 1 + LEcuyerCmrg::kSeedLength;
}

void Uniforms::load() {
  // R checks and repairs .Random.seed as it loads it (or seeds itself when there
  // is none) and writes it out in its own form. A .Random.seed that R code left
  // unusable is an R error, which must unwind the run's frames.
  Rcpp::unwindProtect([] {
    GetRNGstate();
    PutRNGstate();
    return R_NilValue;
  });
  read_seed();
  loaded_ = true;
}

void Uniforms::load(const int* seed, int length) {
  store_seed(seed, length);
  load();
}

void Uniforms::hand_back() {
  loaded_ = false;
  if (native_ == Native::none) {
    PutRNGstate();
    return;
  }
  int words[kMaxSeed];
  const int length = write_seed(words);
  store_seed(words, length);
  // R's working copy of the state too, for native code that draws without
  // loading the state first, and for the wrappers' scope, which saves it.
  GetRNGstate();
}

void Uniforms::take_back() {
  if (native_ != Native::none) {
    // Most statistics draw nothing: the state is still the one handed over.
    int words[kMaxSeed];
    const int length = write_seed(words);
    SEXP seed = Rf_findVarInFrame(R_GlobalEnv, seed_symbol());
    if (TYPEOF(seed) == INTSXP && Rf_xlength(seed) == length &&
        std::memcmp(INTEGER(seed), words, length * sizeof(int)) == 0) {
      loaded_ = true;
      return;
    }
  }
  load();
}

}  // namespace morvane
