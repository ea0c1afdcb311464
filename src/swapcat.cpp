// swapcat: one checkerboard swap attempt per iteration.
#include "morvane.h"

namespace morvane {

namespace {

struct SwapcatStep {
  void operator()(RunContext& ctx, Direction dir) {
    const Pair r = draw_pair(ctx.rows);
    const Pair c = draw_pair(ctx.cols);
    try_swap(dir, ctx.state, ctx.index, r.x, r.y, c.x, c.y);
    poll_interrupt(ctx.poll, 1);
  }
};

}  // namespace

IntegerMatrix swapcat_cpp(IntegerMatrix mat, int n_iter, std::string swaps,
                          std::string output, Nullable<NumericMatrix> wt_row,
                          Nullable<NumericMatrix> wt_col) {
  const FamilyRules rules{true, true, Direction::horizontal};
  SwapcatStep step;
  return run_swap_family(rules, step, mat, n_iter, swaps, output, wt_row, wt_col);
}

}  // namespace morvane
