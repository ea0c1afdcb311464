// swapcat: one checkerboard swap attempt per iteration.
#include "morvane.h"

namespace morvane {

namespace {

// A swap spans two rows and two columns, and every attempt draws both pairs.
constexpr FamilyRules swapcat_rules() {
  FamilyRules rules{};
  rules.needs_two_columns = true;
  rules.draws_both_pairs = true;
  rules.alternating_even = Direction::horizontal;
  rules.needs_codes = false;
  return rules;
}
constexpr FamilyRules kSwapcatRules = swapcat_rules();

struct SwapcatStep {
  void operator()(RunContext& ctx, Direction dir) {
    const Pair r = draw_pair(ctx.rows);
    const Pair c = draw_pair(ctx.cols);
    try_swap(dir, ctx.cells, ctx.nrow, ctx.index, r.x, r.y, c.x, c.y);
    poll_interrupt(ctx.poll, 1);
  }
};

}  // namespace

IntegerMatrix swapcat_cpp(IntegerMatrix mat, int n_iter, std::string swaps,
                          std::string output, Nullable<NumericMatrix> wt_row,
                          Nullable<NumericMatrix> wt_col) {
  SwapcatStep step;
  return run_swap_family(kSwapcatRules, step, mat, n_iter, swaps, output, wt_row, wt_col);
}

}  // namespace morvane
