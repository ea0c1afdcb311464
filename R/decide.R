# Stopping at a decision (`decide`, a level): the null values are drawn in the
# order of their index, and every statistic is decided, one tail at a time, as
# soon as its draws settle on which side of the tail's level `a` its ideal
# p-value lies (the chance that a null value is at least as extreme as the
# observed one, known only from infinitely many null matrices).
#
# Each draw is a bet on whether the null value is at least as extreme: z = 1 if
# so. Three test martingales in closed form, after t draws with L of them 1:
#   - `below` tests that the ideal p-value is at least `a`: the likelihood ratio
#     of a chance q below `a` against `a`, mixed half at q = 0 and half uniformly
#     over (0, a). Were the ideal p-value at least `a`, it is a supermartingale,
#     so it reaches 1 / r with chance at most r (Ville's inequality);
#   - `above` tests that it is at most `a`, mixing q uniformly over (a, 1);
#   - `bet` is Fischer and Ramdas's binomial mixture strategy (2024, Sequential
#     Monte-Carlo testing by betting): against exchangeability of the observed
#     value with the null values, under which L is uniform given t, it bets on a
#     chance uniform over (0, a / 2), and its wealth pbeta(a / 2, L + 1, t - L + 1)
#     / (a / 2) is an e-value at any stopping time; 1 / its running maximum is
#     an anytime-valid p-value.
# A tail rejects once `below` reaches 1 / r and the bet's wealth has reached
# 1 / a, and stops without rejecting once `above` reaches 1 / r. A wrong decision
# (rejecting while the ideal p-value is at least `a`, or the reverse) so has a
# chance of at most r whatever the ideal p-value (the resampling risk, bounded as
# Gandy's 2009 sequential test bounds it), and a true null is rejected with a
# chance of at most `a`, as the bet's p-value is valid at its stop. A two-sided
# test decides on both tails at half the level and half the risk each; a run
# whose budget (`nsim`) ends first leaves the statistic undecided.

decision_words <- c("rejected", "not rejected", "undecided")

# `decide`: NULL, or a level strictly between 0 and 1; `risk` a bound on the
# resampling risk, strictly between 0 and 1; for the constructions whose null
# values can be judged one at a time, without `early_stop`.
check_decide <- function(decide, risk, construction, chains, early_stop, call) {
  if (is.null(decide)) {
    return(NULL)
  }
  open_unit <- function(v) is.numeric(v) && length(v) == 1 && !is.na(v) && v > 0 && v < 1
  if (!open_unit(decide)) {
    abort_arg(sprintf(
      "`decide` must be NULL (no decision) or a level between 0 and 1, such as 0.05, not %s.",
      if (is.numeric(decide) && length(decide) == 1) format(decide) else describe(decide)
    ), call)
  }
  if (!open_unit(risk)) {
    abort_arg(sprintf(
      "`risk` must be a chance between 0 and 1, such as 0.001, not %s.",
      if (is.numeric(risk) && length(risk) == 1) format(risk) else describe(risk)
    ), call)
  }
  if (!is.null(early_stop)) {
    abort_arg(paste0(
      "`decide` and `early_stop` are two ways of stopping early; give one of them. ",
      "`decide` stops once the decision at its level is clear either way."
    ), call)
  }
  if (!construction_facts$stops_early[[construction]]) {
    abort_arg(sprintf(
      "`decide` needs null values that can be judged one at a time in the order they are drawn; %s. Use `construction = \"parallel\"`, which can stop at a decision, or `decide = NULL`.",
      construction_facts$no_stop[[construction]]
    ), call)
  }
  if (chains > 1) {
    abort_arg(paste0(
      "`decide` draws the null values in the order of their index, which several ",
      "chains do not. Use `chains = 1` with `decide`, or `decide = NULL`."
    ), call)
  }
  list(level = as.double(decide), risk = as.double(risk))
}

# The tail's level and risk under `alternative`.
tail_share <- function(alternative) if (alternative == "two.sided") 0.5 else 1

# The three martingales of one tail, on the log scale, after each draw of `z`
# (TRUE: at least as extreme; no NA): see the top of this file.
tail_martingales <- function(z, a, r) {
  t <- seq_along(z)
  hits <- cumsum(z)
  misses <- t - hits
  lb <- lbeta(hits + 1, misses + 1)
  against_a <- -hits * log(a) - misses * log1p(-a)
  at_zero <- ifelse(hits == 0, -misses * log1p(-a), -Inf)
  spread <- lb + stats::pbeta(a, hits + 1, misses + 1, log.p = TRUE) + against_a - log(a)
  top <- pmax(at_zero, spread)
  below <- log(0.5) + top + log1p(exp(pmin(at_zero, spread) - top))
  above <- lb + stats::pbeta(a, hits + 1, misses + 1, lower.tail = FALSE, log.p = TRUE) +
    against_a - log1p(-a)
  bet <- stats::pbeta(a / 2, hits + 1, misses + 1, log.p = TRUE) - log(a / 2)
  list(below = below, above = above, bet = bet)
}

# One tail's decision over the null values `v` drawn so far: the draw that
# settled it (counting the values that are not NA) and whether it rejected, or
# NA when it is not settled yet; with the bet's e-value and anytime-valid p-value
# after the last draw.
tail_decision <- function(v, obs, tail, a, r) {
  v <- v[!is.na(v)]
  z <- ties(v, obs) | (if (tail == "greater") v > obs else v < obs)
  m <- tail_martingales(z, a, r)
  rejects <- which(m$below >= -log(r) & cummax(m$bet) >= -log(a))
  accepts <- which(m$above >= -log(r))
  first <- function(w) if (length(w)) w[[1]] else Inf
  at <- min(first(rejects), first(accepts))
  n <- length(z)
  list(
    at = at,
    rejected = is.finite(at) && at == first(rejects),
    e = if (n) exp(m$bet[[n]]) else 1,
    p = if (n) min(1, exp(-max(m$bet))) else 1
  )
}

# Every statistic's decision over the null values drawn so far (`null`, one row a
# statistic): the column at which it was settled (NA while it is not), the
# decision, and the anytime-valid p-value and e-value of the bet. A two-sided
# test is settled when a tail rejects, or when both have stopped without.
decisions <- function(observed, null, alternative, decide) {
  share <- tail_share(alternative)
  a <- share * decide$level
  r <- share * decide$risk
  tails <- stop_tails(alternative)
  out <- lapply(seq_along(observed), function(i) {
    if (is.na(observed[[i]])) {
      return(list(at = NA_integer_, decision = NA_character_, p = NA_real_, e = NA_real_))
    }
    v <- null[i, ]
    each <- lapply(tails, function(tail) tail_decision(v, observed[[i]], tail, a, r))
    reject_at <- min(Inf, unlist(lapply(each, function(d) if (d$rejected) d$at)))
    keep_at <- if (all(vapply(each, function(d) is.finite(d$at) && !d$rejected, TRUE))) {
      max(vapply(each, `[[`, 0, "at"))
    } else Inf
    at <- min(reject_at, keep_at)
    list(
      at = if (is.finite(at)) which(!is.na(v))[[at]] else NA_integer_,
      decision = if (!is.finite(at)) "undecided" else if (reject_at <= keep_at) "rejected" else "not rejected",
      p = min(1, length(tails) * min(vapply(each, `[[`, 0, "p"))),
      e = mean(vapply(each, `[[`, 0, "e"))
    )
  })
  list(
    at = vapply(out, `[[`, 0L, "at"),
    decision = vapply(out, `[[`, "", "decision"),
    p = vapply(out, `[[`, 0, "p"),
    e = vapply(out, `[[`, 0, "e")
  )
}

# The stopping rule of a decision (see stopping_rule()): the column at which
# each statistic was settled (NA while it is not, and for an NA observed value,
# which holds the run to its budget as it does under `early_stop`), and the
# figures it adds.
decision_rule <- function(observed, alternative, decide) {
  list(
    settled = function(null) decisions(observed, null, alternative, decide)$at,
    figures = function(fig, null) {
      d <- decisions(observed, null, alternative, decide)
      fig$decision <- stats::setNames(d$decision, names(observed))
      fig$p_anytime <- stats::setNames(d$p, names(observed))
      fig$e_value <- stats::setNames(d$e, names(observed))
      fig
    }
  )
}
