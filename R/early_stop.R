# Stopping when the answer is clear (Besag and Clifford 1991). Null values that
# are exchangeable with the observed one one by one (the parallel construction's,
# c0cat's and r0cat's) are drawn in the order of their index, and a tail stops at
# the index L of its h-th value at least as extreme as the observed one; its
# p-value is then h / L, or the usual (g + 1) / (n + 1) over all n values when
# fewer than h come. Under the null hypothesis P(p <= a) <= a for that sequential
# p-value, so the level holds while a clear answer needs few values. The order is
# by index, so the stopping point does not depend on which worker finished first.

# The index of the h-th value of `v` in `tail` at least as extreme as `obs`
# (NA values count as none), or NA when fewer than h come; NA for an NA `obs`.
stopping_index <- function(v, obs, h, tail) {
  if (is.na(obs)) {
    return(NA_integer_)
  }
  extreme <- !is.na(v) & (ties(v, obs) | (if (tail == "greater") v > obs else v < obs))
  hits <- which(extreme)
  if (length(hits) >= h) hits[[h]] else NA_integer_
}

stop_tails <- function(alternative) {
  if (alternative == "two.sided") c("less", "greater") else alternative
}

# Where each statistic stopped: the largest stopping index of the tails its
# alternative needs, NA when one of them has not stopped.
stopped_at <- function(observed, null, alternative, h) {
  vapply(seq_along(observed), function(i) {
    at <- vapply(stop_tails(alternative), function(tail) {
      stopping_index(null[i, ], observed[[i]], h, tail)
    }, 0L)
    if (anyNA(at)) NA_integer_ else max(at)
  }, 0L)
}

# Besag and Clifford's stopping rule (see stopping_rule()): a statistic is
# settled at its stopping index, and its p-values are theirs.
besag_clifford_rule <- function(observed, alternative, h) {
  list(
    settled = function(null) stopped_at(observed, null, alternative, h),
    figures = function(fig, null) early_stop_figures(fig, observed, null, alternative, h)
  )
}

# The figures of a run that may have stopped early: the p-values of every
# statistic are Besag and Clifford's, each from its own stopping index; the
# other figures describe all the null values drawn.
early_stop_figures <- function(fig, observed, null, alternative, h) {
  for (i in seq_along(observed)) {
    obs <- observed[[i]]
    if (is.na(obs) || is.na(fig$n_null[i])) next
    v <- null[i, ]
    p_tail <- function(tail, g) {
      at <- stopping_index(v, obs, h, tail)
      if (is.na(at)) (g + 1) / (fig$n_null[i] + 1) else h / sum(!is.na(v[seq_len(at)]))
    }
    fig$p_less[i] <- p_tail("less", fig$below[i] + fig$equal[i])
    fig$p_greater[i] <- p_tail("greater", fig$above[i] + fig$equal[i])
    fig$p[i] <- switch(alternative,
      greater = fig$p_greater[i],
      less = fig$p_less[i],
      two.sided = min(1, 2 * min(fig$p_less[i], fig$p_greater[i]))
    )
  }
  fig
}

# `early_stop`: NULL, or a whole number h from 1 to `nsim`, for the
# constructions whose null values can be drawn and judged one at a time.
check_early_stop <- function(early_stop, nsim, construction, chains, algorithm, call) {
  if (is.null(early_stop)) {
    return(NULL)
  }
  if (!is.numeric(early_stop) || length(early_stop) != 1 || is.na(early_stop) ||
      early_stop != round(early_stop) || early_stop < 1 || early_stop > nsim) {
    abort_arg(sprintf(
      "`early_stop` must be NULL (no stopping) or a whole number from 1 to `nsim` (%d), not %s; 10 is a common choice.",
      nsim, if (is.numeric(early_stop) && length(early_stop) == 1) format(early_stop) else describe(early_stop)
    ), call)
  }
  check_stops_in_order("early_stop", construction, chains, algorithm, "can stop early", call)
  as.integer(early_stop)
}
