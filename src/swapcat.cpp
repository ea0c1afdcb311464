// swapcat: one checkerboard swap attempt per iteration.
#include "frame.h"
#include "restriction.h"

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

SEXP swapcat_run(const Job& job, Sink& sink) {
  if (job.restricted()) {
    RestrictedSwapStep restricted = restricted_swap_step(job, false);
    return run_family(kSwapRules, restricted, job, sink);
  }
  SwapcatStep step;
  return run_family(kSwapRules, step, job, sink);
}

}  // namespace morvane
