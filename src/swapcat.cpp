// swapcat: one checkerboard swap attempt per iteration.
#include "morvane.h"

namespace morvane {

namespace {

struct SwapcatStep {
  template <class Gen>
  bool operator()(RunContext& ctx, Direction dir, Gen& gen) {
    const Pair r = draw_pair(ctx.rows, gen);
    const Pair c = draw_pair(ctx.cols, gen);
    const bool swapped =
        try_swap(dir, ctx.cells, ctx.nrow, ctx.index, r.x, r.y, c.x, c.y);
    poll_interrupt(ctx.poll, 1);
    return swapped;
  }
};

}  // namespace

IntegerMatrix swapcat_cpp(IntegerMatrix mat, int n_iter, std::string swaps,
                          std::string output, Nullable<NumericMatrix> wt_row,
                          Nullable<NumericMatrix> wt_col) {
  SwapcatStep step;
  return run_swap_family(kSwapRules, step, mat, n_iter, swaps, output, wt_row, wt_col);
}

SEXP swapcat_chain(ChainJob& job) {
  SwapcatStep step;
  return run_family_chain(kSwapRules, step, job);
}

}  // namespace morvane
