# Stopping at a decision (`decide`, a level): the null values are drawn in the
# order of their index, and every statistic is decided, one tail at a time, as
# soon as its draws settle on which side of the tail's level `a` its ideal
# p-value lies (the chance that a null value is at least as extreme as the
# observed one, known only from infinitely many null matrices).
#
# Each draw is a bet on whether the null value is at least as extreme: z = 1 if
# so. Three test martingales in closed form, after t draws with L of them 1:
#   - `below` tests that the ideal p-value is at least a - r: the likelihood
#     ratio of a chance q below a - r against a - r, mixed half at q = 0 and half
#     uniformly over (0, a - r). Were the ideal p-value at least a - r, it is a
#     supermartingale, so it reaches 1 / r with chance at most r (Ville's
#     inequality);
#   - `above` tests that it is at most `a`, mixing q uniformly over (a, 1);
#   - `bet` is Fischer and Ramdas's binomial mixture strategy (2024, Sequential
#     Monte-Carlo testing by betting): against exchangeability of the observed
#     value with the null values, under which L is uniform given t, it bets on a
#     chance uniform over (0, a / 2), and its wealth pbeta(a / 2, L + 1, t - L + 1)
#     / (a / 2) is an e-value at any stopping time; 1 / its running maximum is
#     an anytime-valid p-value. It is reported, and decides nothing.
# A tail rejects once `below` reaches 1 / r, and stops without rejecting once
# `above` does. A wrong decision (rejecting while the ideal p-value is at least
# `a`, or the reverse) so has a chance of at most r whatever the ideal p-value
# (the resampling risk, bounded as Gandy's 2009 sequential test bounds it), and
# a true null is rejected with a chance of at most a: at most a - r that its
# ideal p-value is below a - r, and at most r that the tail rejects otherwise.
# Only an ideal p-value within [a - r, a) can keep a tail open for ever. A
# two-sided test decides on both tails at half the level and half the risk; a
# run whose budget (`nsim`) ends first leaves the statistic undecided.

decision_words <- c("rejected", "not rejected", "undecided")

# `decide`: NULL, or a level strictly between 0 and 1; `risk` a bound on the
# resampling risk, strictly between 0 and the level; for the constructions whose
# null values can be judged one at a time, without `early_stop`.
check_decide <- function(decide, risk, construction, chains, early_stop, algorithm, call) {
  open_unit <- function(v) is.numeric(v) && length(v) == 1 && !is.na(v) && v > 0 && v < 1
  if (!open_unit(risk)) {
    abort_arg(sprintf(
      "`risk` must be a chance between 0 and 1, such as 0.001, not %s.",
      if (is.numeric(risk) && length(risk) == 1) format(risk) else describe(risk)
    ), call)
  }
  if (is.null(decide)) {
    return(NULL)
  }
  if (!open_unit(decide)) {
    abort_arg(sprintf(
      "`decide` must be NULL (no decision) or a level between 0 and 1, such as 0.05, not %s.",
      if (is.numeric(decide) && length(decide) == 1) format(decide) else describe(decide)
    ), call)
  }
  if (risk >= decide) {
    abort_arg(sprintf(
      "`risk` (%s) must be smaller than the level of `decide` (%s): a decision that may be wrong more often than the level decides nothing.",
      fmt_plain(risk), fmt_plain(decide)
    ), call)
  }
  if (!is.null(early_stop)) {
    abort_arg(paste0(
      "`decide` and `early_stop` are two ways of stopping early; give one of them. ",
      "`decide` stops once the decision at its level is clear either way."
    ), call)
  }
  check_stops_in_order("decide", construction, chains, algorithm, "can stop at a decision", call)
  list(level = as.double(decide), risk = as.double(risk))
}

# The tail's level and risk under `alternative`.
tail_share <- function(alternative) if (alternative == "two.sided") 0.5 else 1

# The three martingales of one tail, on the log scale, after `draws` draws of
# which `hits` were at least as extreme (vectors): see the top of this file.
tail_martingales <- function(hits, draws, a, r) {
  misses <- draws - hits
  lb <- lbeta(hits + 1, misses + 1)
  q <- a - r
  at_zero <- ifelse(hits == 0, -misses * log1p(-q), -Inf)
  # pbeta() underflows to -Inf far in a tail: the martingale is then 0 there.
  spread <- lb + suppressWarnings(stats::pbeta(q, hits + 1, misses + 1, log.p = TRUE)) -
    hits * log(q) - misses * log1p(-q) - log(q)
  top <- pmax(at_zero, spread)
  below <- ifelse(is.finite(top), log(0.5) + top + log1p(exp(pmin(at_zero, spread) - top)), -Inf)
  above <- lb + suppressWarnings(stats::pbeta(a, hits + 1, misses + 1, lower.tail = FALSE, log.p = TRUE)) -
    hits * log(a) - misses * log1p(-a) - log1p(-a)
  bet <- suppressWarnings(stats::pbeta(a / 2, hits + 1, misses + 1, log.p = TRUE)) - log(a / 2)
  list(below = below, above = ifelse(is.nan(above), -Inf, above), bet = bet)
}

# The decisions of a run, kept as its batches come: for every statistic and
# tail, the draws seen, those at least as extreme, the bet's wealth and its
# running maximum, and where the tail was settled; for every statistic, the
# column that settled it, its decision, and the bet's e-value and p-value
# there. Each batch's new columns are read once, and only for the statistics
# still open. An NA observed value can never be decided: it is settled at
# column 0, with no decision, and holds no run back.
decision_state <- function(observed, alternative, decide) {
  share <- tail_share(alternative)
  tails <- stop_tails(alternative)
  m <- length(observed)
  tail_state <- function() {
    list(hits = numeric(m), draws = numeric(m), bet = rep(0, m), best = rep(-Inf, m),
         at = rep(NA_integer_, m), rejected = rep(NA, m))
  }
  state <- new.env(parent = emptyenv())
  state$a <- share * decide$level
  state$r <- share * decide$risk
  state$tails <- stats::setNames(lapply(tails, function(t) tail_state()), tails)
  state$seen <- 0L
  open <- is.na(observed)
  state$at <- ifelse(open, 0L, NA_integer_)
  state$decision <- rep(NA_character_, m)
  state$e <- rep(NA_real_, m)
  state$p <- rep(NA_real_, m)
  state$observed <- observed
  state
}

# Reads the columns of `null` past those seen, for the statistics still open.
decision_update <- function(state, null) {
  n <- ncol(null)
  if (n <= state$seen) {
    return(invisible(state))
  }
  cols <- seq.int(state$seen + 1L, n)
  for (i in which(is.na(state$at))) decide_statistic(state, i, null[i, cols], cols)
  state$seen <- n
  invisible(state)
}

# One statistic over the new columns `cols` (its values `v`): each tail goes
# on, a tail not yet settled is settled at its first draw that settles it, and
# the statistic once a tail rejects or both have kept (see decisions()).
decide_statistic <- function(state, i, v, cols) {
  obs <- state$observed[[i]]
  ok <- !is.na(v)
  if (!any(ok)) {
    return(invisible())
  }
  v <- v[ok]
  cols <- cols[ok]
  paths <- list()
  for (tail in names(state$tails)) {
    ts <- state$tails[[tail]]
    z <- ties(v, obs) | (if (tail == "greater") v > obs else v < obs)
    hits <- ts$hits[i] + cumsum(z)
    draws <- ts$draws[i] + seq_along(z)
    mart <- tail_martingales(hits, draws, state$a, state$r)
    best <- pmax(ts$best[i], cummax(mart$bet))
    if (is.na(ts$at[i])) {
      first <- function(w) if (length(w)) w[[1]] else NA_integer_
      reject <- first(which(mart$below >= -log(state$r)))
      keep <- first(which(mart$above >= -log(state$r)))
      if (!is.na(reject) || !is.na(keep)) {
        k <- min(reject, keep, na.rm = TRUE)
        ts$at[i] <- cols[[k]]
        ts$rejected[i] <- identical(k, reject)
      }
    }
    ts$hits[i] <- hits[[length(hits)]]
    ts$draws[i] <- draws[[length(draws)]]
    ts$bet[i] <- mart$bet[[length(z)]]
    ts$best[i] <- best[[length(z)]]
    state$tails[[tail]] <- ts
    paths[[tail]] <- list(bet = mart$bet, best = best)
  }
  at <- statistic_settled(state, i)
  if (!is.na(at$column)) {
    k <- match(at$column, cols)
    state$at[i] <- at$column
    state$decision[i] <- if (at$rejected) "rejected" else "not rejected"
    state$e[i] <- mean(vapply(paths, function(path) exp(path$bet[[k]]), 0))
    state$p[i] <- min(1, length(paths) * min(vapply(paths, function(path) exp(-path$best[[k]]), 0)))
  }
  invisible()
}

# Where a statistic is settled by its tails: at the first tail that rejected,
# or, when every tail kept, at the last of them.
statistic_settled <- function(state, i) {
  at <- vapply(state$tails, function(ts) ts$at[i], 0L)
  rejected <- vapply(state$tails, function(ts) isTRUE(ts$rejected[i]), TRUE)
  reject_at <- if (any(rejected)) min(at[rejected]) else NA_integer_
  keep_at <- if (!anyNA(at) && !any(rejected)) max(at) else NA_integer_
  column <- if (!is.na(reject_at)) reject_at else keep_at
  list(column = as.integer(column), rejected = !is.na(reject_at))
}

# The stopping rule of a decision (see stopping_rule()): the column at which
# each statistic was settled (NA while it is not), and the figures it adds:
# the decision, and the bet's anytime-valid p-value and e-value at the
# statistic's own stop (at the run's end for one still undecided).
decision_rule <- function(observed, alternative, decide) {
  state <- decision_state(observed, alternative, decide)
  list(
    settled = function(null) decision_update(state, null)$at,
    figures = function(fig, null) {
      decision_update(state, null)
      open <- is.na(state$at)
      m <- length(observed)
      bets <- matrix(vapply(state$tails, function(ts) ts$bet, numeric(m)), m)
      best <- matrix(vapply(state$tails, function(ts) ts$best, numeric(m)), m)
      decision <- ifelse(open, "undecided", state$decision)
      e <- ifelse(open, rowMeans(exp(bets)), state$e)
      p <- ifelse(open, pmin(1, ncol(best) * exp(-apply(best, 1, max))), state$p)
      fig$decision <- stats::setNames(decision, names(observed))
      fig$p_anytime <- stats::setNames(p, names(observed))
      fig$e_value <- stats::setNames(e, names(observed))
      fig
    }
  )
}
