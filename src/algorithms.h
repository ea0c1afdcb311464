// The algorithms, the one list of them in the native code: the readers find an
// algorithm here by the name R gives (job.cpp), the swap family's rules come from
// here, and chain.cpp runs a job through the entry of its algorithm.
#ifndef MORVANE_ALGORITHMS_H
#define MORVANE_ALGORITHMS_H

#include <Rcpp.h>

#include <cstring>

#include "swap_family.h"

namespace morvane {

enum class Algorithm { c0cat, r0cat, curvecat, swapcat, tswapcat };

struct Job;
class Sink;

// Each algorithm's run, in its own file.
SEXP c0cat_run(const Job& job, Sink& sink);
SEXP r0cat_run(const Job& job, Sink& sink);
SEXP curvecat_run(const Job& job, Sink& sink);
SEXP swapcat_run(const Job& job, Sink& sink);
SEXP tswapcat_run(const Job& job, Sink& sink);

struct AlgorithmEntry {
  Algorithm algorithm;
  const char* name;
  // The rules of the swap family, whose runs go on from sample to sample; none
  // for c0cat and r0cat, which shuffle the start afresh for every sample.
  const FamilyRules* rules;
  SEXP (*run)(const Job& job, Sink& sink);
};

constexpr AlgorithmEntry kAlgorithms[] = {
    {Algorithm::c0cat, "c0cat", nullptr, c0cat_run},
    {Algorithm::r0cat, "r0cat", nullptr, r0cat_run},
    {Algorithm::curvecat, "curvecat", &kCurvecatRules, curvecat_run},
    {Algorithm::swapcat, "swapcat", &kSwapRules, swapcat_run},
    {Algorithm::tswapcat, "tswapcat", &kSwapRules, tswapcat_run},
};

inline const AlgorithmEntry& entry_of(Algorithm algorithm) {
  for (const AlgorithmEntry& a : kAlgorithms) {
    if (a.algorithm == algorithm) return a;
  }
  Rcpp::stop("Unknown algorithm.");
}

// The entry named `name`, or none.
inline const AlgorithmEntry* entry_named(const char* name) {
  for (const AlgorithmEntry& a : kAlgorithms) {
    if (std::strcmp(a.name, name) == 0) return &a;
  }
  return nullptr;
}

// Whether the algorithm is of the swap family (curvecat, swapcat, tswapcat).
inline bool in_swap_family(Algorithm algorithm) {
  return entry_of(algorithm).rules != nullptr;
}

// The rules of a swap-family algorithm.
inline const FamilyRules& rules_of(Algorithm algorithm) {
  return *entry_of(algorithm).rules;
}

}  // namespace morvane

#endif  // MORVANE_ALGORITHMS_H
