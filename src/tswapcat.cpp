// tswapcat: trial swaps, retried within an iteration until one succeeds or a
// budget of nrow x ncol attempts is spent.
#include "frame.h"
#include "restriction.h"

namespace morvane {

namespace {

struct TswapcatStep {
  void prepare(const RunContext<ModeSamplers>&) {}

  template <class Gen>
  bool operator()(RunContext<ModeSamplers>& ctx, Direction dir, Gen& gen) {
    // The frame's early return leaves nrow >= 2 and ncol >= 2, and its cell check
    // keeps the product within 32 bits.
    const int budget = ctx.nrow * ctx.ncol;
    for (int attempt = 0; attempt < budget; ++attempt) {
      const Pair r = draw_pair(ctx.pairs.rows, gen);
      const Pair c = draw_pair(ctx.pairs.cols, gen);
      // A matrix without any checkerboard spends the whole budget every iteration,
      // so the poll sits inside the attempt loop.
      poll_interrupt(ctx.poll, 1);
      if (try_swap(dir, ctx.cells, ctx.nrow, ctx.index, r.x, r.y, c.x, c.y)) return true;
    }
    return false;
  }
};

}  // namespace

SEXP tswapcat_run(const Job& job, Sink& sink) {
  if (job.restricted()) return restricted_swap_run(job, sink, true);
  const ModeSamplers pairs = mode_samplers(kSwapRules, job);
  TswapcatStep step;
  return run_family(kSwapRules, pairs, step, job, sink);
}

}  // namespace morvane
