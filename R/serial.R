# Besag and Clifford's serial construction (1989) of null values for a chain whose
# steps are symmetric, so that its stationary distribution is uniform over the
# matrices it reaches and the reversal of a step is the step itself: a position r
# is drawn uniformly from 0 ... nsim, the reversed chain runs r blocks of `thin`
# steps from `x` and the forward chain nsim - r blocks, both from `x`. Were `x` a
# draw from the stationary distribution, all nsim + 1 states, `x` among them,
# would be exchangeable, so the observed value's rank is uniform and the p-value
# exact at any `thin`, with no burn-in. The draws: one uniform for r (clamped to
# nsim), then the reversed run, then the forward run. The values come back in path
# order: the far end of the reversed run first, towards `x`, then the forward run.

run_serial <- function(rec, statistic) {
  nsim <- rec$nsim
  check_store(rec, statistic)
  r <- min(as.integer(floor((nsim + 1) * stats::runif(1))), nsim)
  shown <- run_progress(nsim, rec$progress)
  on.exit(shown$close())
  back <- if (r > 0) {
    run_engine(rec, r, statistic, reversed = TRUE, tick = shown$tick_from(0L))
  }
  forward <- if (nsim - r > 0) run_engine(rec, nsim - r, statistic, tick = shown$tick_from(r))
  shown$finish()
  runs <- Filter(Negate(is.null), list(back, forward))
  moved <- any(vapply(runs, `[[`, TRUE, "moved"))
  moves <- sum(vapply(runs, `[[`, 0, "moves"))
  warn_if_frozen(rec, moved, moves, nsim, 0L)
  back_values <- if (!is.null(back)) reverse_samples(back$value)
  list(
    value = combine_statistics(list(Filter(Negate(is.null), list(back_values, forward$value)))),
    moved = moved,
    moves = moves,
    position = r
  )
}

# Statistics of a run, last sample first.
reverse_samples <- function(v) if (is.matrix(v)) v[, rev(seq_len(ncol(v))), drop = FALSE] else rev(v)
