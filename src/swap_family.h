// The run frame of the swap family (curvecat, swapcat, tswapcat): early return,
// encoding or copying, the pair samplers of the mode, the iterations, the result.
#ifndef MORVANE_SWAP_FAMILY_H
#define MORVANE_SWAP_FAMILY_H

#include <Rcpp.h>

#include <string>

#include "cat_state.h"
#include "coerce.h"
#include "draws.h"
#include "generator.h"
#include "pair_sampler.h"

namespace morvane {

using Rcpp::IntegerMatrix;
using Rcpp::Nullable;
using Rcpp::NumericMatrix;

// Vertical steps move values within their columns (across a pair of rows);
// horizontal steps move them within their rows (across a pair of columns).
enum class Direction { vertical, horizontal };
enum class SwapMode { vertical, horizontal, alternating };

// The points at which curvecat departs from the two swap algorithms. Each rules
// constant is built field by field.
struct FamilyRules {
  bool needs_two_columns;      // with fewer, the call hands back its input untouched
  bool draws_both_pairs;       // every step draws a row pair and a column pair
  Direction alternating_even;  // direction of iterations 0, 2, 4, ... in "alternating"
  // The steps read the codes of a CatState; otherwise they see the input's values,
  // which serve a test for equality as well as codes do, and the value form of the
  // result is the copy they moved, with no encoding or decoding.
  bool needs_codes;
};

// swapcat and tswapcat: a swap spans two rows and two columns, and every attempt
// draws both pairs.
constexpr FamilyRules swap_rules() {
  FamilyRules rules{};
  rules.needs_two_columns = true;
  rules.draws_both_pairs = true;
  rules.alternating_even = Direction::horizontal;
  rules.needs_codes = false;
  return rules;
}
constexpr FamilyRules kSwapRules = swap_rules();

struct RunContext {
  int nrow;
  int ncol;
  int n_levels;  // the number of codes, when the steps read codes
  int* cells;    // row-major codes, or else the column-major values
  int* index;    // column-major index matrix, or nullptr in the value form
  const WeightedPairSampler& rows;
  const WeightedPairSampler& cols;
  InterruptPoll& poll;
};

inline SwapMode parse_swaps(const std::string& swaps) {
  if (swaps == "vertical") return SwapMode::vertical;
  if (swaps == "horizontal") return SwapMode::horizontal;
  if (swaps == "alternating") return SwapMode::alternating;
  Rcpp::stop(
      "Invalid swaps parameter. Must be 'vertical', 'horizontal', or 'alternating'.");
}

inline WeightedPairSampler sampler_from_weights(int n, Nullable<NumericMatrix>& weights) {
  if (weights.isNull()) return make_pair_sampler(n, std::vector<double>());
  NumericMatrix W(coerce_unwind_safe(weights.get(), REALSXP));
  return make_pair_sampler_from_matrix(n, W);
}

inline WeightedPairSampler uniform_sampler(int n) {
  return make_pair_sampler(n, std::vector<double>());
}

inline Direction other_direction(Direction d) {
  return d == Direction::vertical ? Direction::horizontal : Direction::vertical;
}

// The row and column samplers a mode draws from. The weights a mode does not use
// are never read, and the mode can step only when its samplers have two items.
struct ModeSamplers {
  WeightedPairSampler rows;
  WeightedPairSampler cols;
  bool can_step = false;
};

inline ModeSamplers mode_samplers(const FamilyRules& rules, SwapMode mode, int nrow,
                                  int ncol, Nullable<NumericMatrix>& wt_row,
                                  Nullable<NumericMatrix>& wt_col) {
  ModeSamplers s;
  bool uses_rows = true, uses_cols = true;
  switch (mode) {
    case SwapMode::vertical:
      s.rows = sampler_from_weights(nrow, wt_row);
      if (rules.draws_both_pairs) s.cols = uniform_sampler(ncol);
      uses_cols = rules.draws_both_pairs;
      break;
    case SwapMode::horizontal:
      s.cols = sampler_from_weights(ncol, wt_col);
      if (rules.draws_both_pairs) s.rows = uniform_sampler(nrow);
      uses_rows = rules.draws_both_pairs;
      break;
    case SwapMode::alternating:
      s.rows = sampler_from_weights(nrow, wt_row);
      s.cols = sampler_from_weights(ncol, wt_col);
      break;
  }
  s.can_step = (!uses_rows || nrow >= 2) && (!uses_cols || ncol >= 2);
  return s;
}

// Tries the checkerboard swap on rows r1, r2 and columns c1, c2 of the column-major
// values X: w x over x w (w != x) becomes x w over w x. Both directions leave those
// values (a checkerboard reads the same with its columns or its rows exchanged);
// they differ in how the index entries move: along the rows (horizontal) or along
// the columns (vertical).
MORVANE_ALWAYS_INLINE bool try_swap(Direction dir, int* X, int nrow, int* index, int r1,
                                     int r2, int c1, int c2) {
  if (r1 == r2 || c1 == c2) return false;
  int* col1 = X + static_cast<std::ptrdiff_t>(c1) * nrow;
  int* col2 = X + static_cast<std::ptrdiff_t>(c2) * nrow;
  // All four cells are read and compared without a branch per comparison: on binary
  // data each goes either way about as often, so branches would be mispredicted.
  const int w = col1[r1];
  const int x = col2[r1];
  const int y = col1[r2];
  const int z = col2[r2];
  if (!((x != w) & (z == w) & (y == x))) return false;
  std::swap(col1[r1], col2[r1]);
  std::swap(col1[r2], col2[r2]);
  if (index) {
    if (dir == Direction::horizontal) {
      std::swap(index[r1 + c1 * nrow], index[r1 + c2 * nrow]);
      std::swap(index[r2 + c1 * nrow], index[r2 + c2 * nrow]);
    } else {
      std::swap(index[r1 + c1 * nrow], index[r2 + c1 * nrow]);
      std::swap(index[r1 + c2 * nrow], index[r2 + c2 * nrow]);
    }
  }
  return true;
}

// Makes n steps. In "alternating" the steps take turns, iteration 0 in direction
// `first`; otherwise every step goes the mode's way. `step(ctx, dir, gen)` makes one
// step, drawing from `gen`, and says whether it moved anything. Returns the number
// of steps that did.
template <class Step, class Gen>
int64_t advance(Step& step, RunContext& ctx, SwapMode mode, Direction first, int n,
                Gen& gen) {
  const Direction fixed =
      mode == SwapMode::horizontal ? Direction::horizontal : Direction::vertical;
  const Direction second = other_direction(first);
  int64_t moves = 0;
  for (int it = 0; it < n; ++it) {
    Direction dir = fixed;
    if (mode == SwapMode::alternating) dir = (it % 2 == 0) ? first : second;
    moves += step(ctx, dir, gen);
  }
  return moves;
}

// The run procedure of curvecat, swapcat and tswapcat. `step` makes one iteration:
// step(RunContext&, Direction, Gen&) with the direction of that iteration.
template <class Step>
IntegerMatrix run_swap_family(const FamilyRules& rules, Step& step, IntegerMatrix mat,
                              int n_iter, const std::string& swaps,
                              const std::string& output, Nullable<NumericMatrix> wt_row,
                              Nullable<NumericMatrix> wt_col) {
  const int nrow = mat.nrow();
  const int ncol = mat.ncol();
  if (n_iter <= 0 || nrow <= 1 || (rules.needs_two_columns && ncol <= 1)) {
    return mat;
  }
  const bool index_output = is_index_output(output);
  Rcpp::RNGScope rng_scope;
  CatState state;
  IntegerMatrix values;
  if (rules.needs_codes) {
    state = make_cat_state_from_matrix(mat);
  } else {
    check_matrix(mat);
    values = copy_of_matrix(mat);
  }
  IntegerMatrix index;
  if (index_output) index = make_index_matrix(nrow, ncol);
  const SwapMode mode = parse_swaps(swaps);
  const ModeSamplers samplers = mode_samplers(rules, mode, nrow, ncol, wt_row, wt_col);

  if (samplers.can_step) {
    InterruptPoll poll;
    RunContext ctx{nrow,
                   ncol,
                   state.n_levels,
                   rules.needs_codes ? state.codes.get() : INTEGER(values),
                   index_output ? INTEGER(index) : nullptr,
                   samplers.rows,
                   samplers.cols,
                   poll};
    RUniform gen;
    advance(step, ctx, mode, rules.alternating_even, n_iter, gen);
  }
  if (index_output) return index;
  return rules.needs_codes ? decode_cat_state(state) : values;
}

}  // namespace morvane

#endif  // MORVANE_SWAP_FAMILY_H
