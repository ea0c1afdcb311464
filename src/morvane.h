// The shared model of morvane's randomisation algorithms.
//
// The algorithms only move cells, so the multiset of values is always that of the
// input. Those that never compare cells, or compare them only for equality, work on a
// copy of the input's values in R's column-major layout (cell (i, j) at i + j * nrow):
// c0cat and r0cat shuffle it, swapcat and tswapcat test and swap checkerboards on it.
// curvecat's visiting order depends on the categories' numbering, so it works on a
// CatState, an encoded copy of the input: each distinct value becomes a dense code
// 0, 1, 2, ... in order of first appearance in a row-major scan, and the codes of all
// cells sit in one row-major array (cell (i, j) at i * ncol + j). `levels` is never
// touched after encoding.
//
// The index form is an array (column-major) whose cell (i, j) starts as
// 1 + i + j * nrow and moves in lock-step with the cells, so at the end it tells
// which input cell each output cell came from.
//
// Randomness comes only from R's generator, drawn as Rf_runif(a, b) would draw it in
// an order each algorithm fixes exactly: a result is a function of the input, the
// options and R's seed. The steps take the source of their draws as `gen`
// (generator.h), and a routine call runs as a chain of one interval (frame.h), so
// both draw alike: Mersenne-Twister and L'Ecuyer-CMRG run here on a copy of R's
// state, every other kind through Rf_runif.
//
// Hot loops see raw pointers only. R objects are touched before and after them.

#ifndef MORVANE_H
#define MORVANE_H

#include <Rcpp.h>

#include <string>

// The parts of the shared model. The algorithm files include the run frame
// (frame.h), which brings them with the engine's job, sinks and generator state.
#include "cat_state.h"
#include "coerce.h"
#include "draws.h"
#include "generator.h"
#include "job.h"
#include "pair_sampler.h"
#include "swap_family.h"

namespace morvane {

// ---------------------------------------------------------------------------------
// The engine's routines (chain.cpp), called by their wrappers (init.cpp)

// A routine call of any of the five: its result, or its input when the call is
// degenerate.
SEXP routine_cpp(RoutineCall& call);

// A whole chain of any of the five, described by R's `job` list.
SEXP chain_cpp(SEXP job);

}  // namespace morvane

#endif  // MORVANE_H
