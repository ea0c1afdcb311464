// What the swap family (curvecat, swapcat, tswapcat) shares below its run frame:
// directions and modes, the rules in which curvecat departs from the two swap
// algorithms, what a step sees, and the checkerboard swap.
#ifndef MORVANE_SWAP_FAMILY_H
#define MORVANE_SWAP_FAMILY_H

#include <cstddef>
#include <utility>

#include "draws.h"
#include "generator.h"
#include "pair_sampler.h"

namespace morvane {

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

// curvecat: a row trade needs two rows only, a step draws the pair of lines it
// trades and no other, and "alternating" starts with a row trade.
constexpr FamilyRules curvecat_rules() {
  FamilyRules rules{};
  rules.needs_two_columns = false;
  rules.draws_both_pairs = false;
  rules.alternating_even = Direction::vertical;
  rules.needs_codes = true;
  return rules;
}
constexpr FamilyRules kCurvecatRules = curvecat_rules();

// Whether a run on nrow x ncol cells can move nothing whatever its steps: it
// draws nothing then, and a routine call hands back its input.
inline bool family_still(const FamilyRules& rules, int nrow, int ncol) {
  return nrow <= 1 || (rules.needs_two_columns && ncol <= 1);
}

// Which pairs a mode draws with the weights given: vertical steps weigh the row
// pairs, horizontal steps the column pairs, "alternating" both. The swap
// algorithms draw the other pair too, uniformly.
inline bool weighs_rows(SwapMode mode) { return mode != SwapMode::horizontal; }
inline bool weighs_cols(SwapMode mode) { return mode != SwapMode::vertical; }
inline bool draws_rows(const FamilyRules& rules, SwapMode mode) {
  return weighs_rows(mode) || rules.draws_both_pairs;
}
inline bool draws_cols(const FamilyRules& rules, SwapMode mode) {
  return weighs_cols(mode) || rules.draws_both_pairs;
}

// Whether a run of the mode on nrow x ncol cells can step at all: every pair it
// draws needs two lines to draw from.
inline bool mode_can_step(const FamilyRules& rules, SwapMode mode, int nrow, int ncol) {
  return !family_still(rules, nrow, ncol) && (!draws_rows(rules, mode) || nrow >= 2) &&
         (!draws_cols(rules, mode) || ncol >= 2);
}

// The pair samplers of an unrestricted run: weighted where the mode weighs its
// pairs, uniform for the other pair of the swap algorithms; none for a pair the
// mode never draws. `can_step` says whether the mode can move anything at all.
struct ModeSamplers {
  WeightedPairSampler rows;
  WeightedPairSampler cols;
  bool can_step = false;
};

// What a step sees: the state it moves and the pairs it draws from, ModeSamplers
// or a restricted run's own (restriction.cpp).
template <class Pairs>
struct RunContext {
  int nrow;
  int ncol;
  int n_levels;  // the number of codes, when the steps read codes
  int* cells;    // row-major codes, or else the column-major values
  int* index;    // column-major index matrix, or nullptr in the value form
  const Pairs& pairs;
  InterruptPoll& poll;
};

inline Direction other_direction(Direction d) {
  return d == Direction::vertical ? Direction::horizontal : Direction::vertical;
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

}  // namespace morvane

#endif  // MORVANE_SWAP_FAMILY_H
