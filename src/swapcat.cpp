// swapcat: one checkerboard swap attempt per iteration.
#include "frame.h"
#include "restriction.h"

namespace morvane {

namespace {

struct SwapcatStep {
  void prepare(const RunContext<ModeSamplers>&) {}

  template <class Gen>
  bool operator()(RunContext<ModeSamplers>& ctx, Direction dir, Gen& gen) {
    // Rows are drawn before columns, whatever the direction; exchanging the two draws would give
    // the same seed a different chain.
    const Pair r = draw_pair(ctx.pairs.rows, gen);
    const Pair c = draw_pair(ctx.pairs.cols, gen);
    const bool swapped =
        try_swap(dir, ctx.cells, ctx.nrow, ctx.index, r.x, r.y, c.x, c.y);
    poll_interrupt(ctx.poll, 1);
    // On false the cells and index are as they were, and the iteration is spent without a retry.
    return swapped;
  }
};

}  // namespace

SEXP swapcat_run(const Job& job, Sink& sink) {
  if (job.restricted()) return restricted_swap_run(job, sink, false);
  // RunContext holds its pairs by reference, so the samplers must live until the run ends.
  const ModeSamplers pairs = mode_samplers(kSwapRules, job);
  SwapcatStep step;
  return run_family(kSwapRules, pairs, step, job, sink);
}

}  // namespace morvane
