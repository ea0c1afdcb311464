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
// The index matrix is an R integer matrix (column-major) whose cell (i, j) starts as
// 1 + i + j * nrow and moves in lock-step with the cells, so at the end it tells
// which input cell each output cell came from.
//
// Randomness comes only from R's generator, drawn as Rf_runif(a, b) in an order each
// algorithm fixes exactly: a result is a function of the input, the options and R's
// seed. The steps take the source of their draws as `gen` (generator.h): the
// routines' is Rf_runif itself, and their generator state is loaded and saved by the
// Rcpp::RNGScope of the call wrappers; the algorithms open nested scopes that change
// nothing about when that happens. The chain engine (chain.h) runs the same steps
// for a whole chain in one call and holds the state itself, handing it back to R
// around every call it makes into R.
//
// Hot loops see raw pointers only. R objects are touched before and after them.

#ifndef MORVANE_H
#define MORVANE_H

#include <string>

// The parts, each included by this header alone; the algorithm files include this.
#include "cat_state.h"
#include "chain.h"
#include "coerce.h"
#include "draws.h"
#include "generator.h"
#include "pair_sampler.h"
#include "swap_family.h"

namespace morvane {

using Rcpp::IntegerMatrix;
using Rcpp::Nullable;
using Rcpp::NumericMatrix;

// The run of c0cat and r0cat. A shuffle only rearranges cells within their column
// (or row) and never compares them, so decoding shuffled codes gives exactly the
// input's values moved the same way, and the index form is that move applied to the
// cell numbers. The shuffle is therefore applied directly to the result: a copy of
// the input's values, or the initial index numbering. That spares the encoding and
// decoding passes, which would cost about as much as all the draws together.
// `shuffle(cells, nrow, ncol, gen)` rearranges the column-major result in place.
template <class Shuffle>
IntegerMatrix run_shuffle(IntegerMatrix mat, int n_iter, const std::string& output,
                          Shuffle shuffle) {
  if (!Rf_isMatrix(mat)) throw Rcpp::not_a_matrix();
  const int nrow = mat.nrow();
  const int ncol = mat.ncol();
  if (nrow == 0 || n_iter < 1 || ncol == 0) return mat;
  const bool index_output = is_index_output(output);
  Rcpp::RNGScope rng_scope;
  check_matrix_shape(mat);
  check_cell_count(nrow, ncol);
  IntegerMatrix result =
      index_output ? make_index_matrix(nrow, ncol) : copy_of_matrix(mat);
  RUniform gen;
  shuffle(INTEGER(result), nrow, ncol, gen);
  return result;
}

// The downward shuffle of one contiguous line of k entries, polling every
// kPollPiece steps.
template <class Gen>
inline void shuffle_line(int* line, int k, InterruptPoll& poll, Gen& gen) {
  for (int top = k - 1; top >= 1; top -= kPollPiece) {
    const int bottom = top > kPollPiece ? top - kPollPiece : 0;
    for (int i = top; i > bottom; --i) {
      const int j = draw_shuffle_target(i, gen);
      std::swap(line[i], line[j]);
    }
    poll_interrupt(poll, static_cast<uint32_t>(top - bottom));
  }
}

// ---------------------------------------------------------------------------------
// Algorithm entries

IntegerMatrix c0cat_cpp(IntegerMatrix mat, int n_iter, std::string output);
IntegerMatrix r0cat_cpp(IntegerMatrix mat, int n_iter, std::string output);
IntegerMatrix curvecat_cpp(IntegerMatrix mat, int n_iter, std::string swaps,
                           std::string output, Nullable<NumericMatrix> wt_row,
                           Nullable<NumericMatrix> wt_col);
IntegerMatrix swapcat_cpp(IntegerMatrix mat, int n_iter, std::string swaps,
                          std::string output, Nullable<NumericMatrix> wt_row,
                          Nullable<NumericMatrix> wt_col);
IntegerMatrix tswapcat_cpp(IntegerMatrix mat, int n_iter, std::string swaps,
                           std::string output, Nullable<NumericMatrix> wt_row,
                           Nullable<NumericMatrix> wt_col);

// The chain engine (chain.cpp): a whole chain of any of the five, described by `job`.
SEXP chain_cpp(SEXP job);

}  // namespace morvane

#endif  // MORVANE_H
