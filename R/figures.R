# The figures of a test: from the observed value and the null values to the counts,
# p-values, SES and quantiles (test_figures()), and their Monte Carlo errors.

alternative_choices <- c("two.sided", "greater", "less")

quantile_probs <- list(
  two.sided = c(0.025, 0.5, 0.975),
  greater = c(0.5, 0.95),
  less = c(0.05, 0.5)
)

# Two values within this fraction of the larger of them are ties, so that
# rounding error never decides a p-value.
tie_tolerance <- sqrt(.Machine$double.eps)

# The figures of a test from the observed values and the null values (one row
# per statistic). Kept apart from the simulation so that the arithmetic can be
# checked on fixed null values. `na_cells`, the number of NA cells of `x`, lets
# the warning about an observed NA say where it likely came from.
test_figures <- function(observed, null, alternative, na_cells = 0) {
  if (!is.matrix(null) || !is.double(null)) null <- matrix(as.double(null), nrow = length(observed))
  probs <- quantile_probs[[alternative]]
  name <- names(observed)
  named <- function(v) stats::setNames(v, name)
  # The counts, moments and quantiles of all the statistics in one compiled
  # pass (src/figures.cpp), as null_quantiles(), ties() and scaled_sd() define
  # them; infinite values order like any other, so they take part in the counts
  # and the quantiles, while the mean and the spread are those of the finite ones.
  f <- .Call(`_morvane_figures_cpp`, null, as.double(observed), probs, tie_tolerance)
  warn_left_out(name, observed, f$n_null, f$n_na, na_cells)
  n <- f$n_null
  no_spread <- f$no_spread == 1
  p_less <- (f$below + f$equal + 1) / (n + 1)
  p_greater <- (f$above + f$equal + 1) / (n + 1)
  p <- switch(alternative,
    greater = p_greater,
    less = p_less,
    two.sided = pmin(1, 2 * pmin(p_less, p_greater))
  )
  # A null without spread puts an observed value that differs from it
  # infinitely many standard deviations away: an SES of 0 would read as "no
  # effect" beside a p-value at its floor.
  first <- f$first
  obs <- as.double(observed)
  ses <- ifelse(no_spread %in% TRUE & ties(obs, first), 0,
         ifelse(no_spread %in% TRUE & is.finite(obs), sign(obs - first) * Inf,
         ifelse(is.finite(obs) & f$sd > 0 & !is.na(f$sd), (obs - f$mean) / f$sd, NA_real_)))
  ses[is.na(obs) | n == 0] <- NA_real_
  quantiles <- f$quantiles
  dimnames(quantiles) <- list(name, paste0(100 * probs, "%"))
  list(
    mean = named(f$mean), sd = named(f$sd), ses = named(ses), quantiles = quantiles,
    p = named(p), p_less = named(p_less), p_greater = named(p_greater),
    below = named(f$below), equal = named(f$equal), above = named(f$above),
    n_null = named(n), n_na = named(f$n_na), n_inf = named(f$n_inf),
    no_spread = named(no_spread)
  )
}

# What a test says of the values it could not use: an NA observed value, null
# values dropped as NA or NaN, or none left.
warn_left_out <- function(name, observed, n_null, n_na, na_cells) {
  for (i in which(is.na(observed))) warn_observed_na(name[i], observed[[i]], na_cells)
  for (i in which(n_na > 0)) {
    if (n_null[i] == 0) {
      warning_null_values(sprintf(
        "All %d null values of `%s` are NA or NaN: its figures are NA.", n_na[i], name[i]
      ))
    } else {
      warning_null_values(sprintf(
        "%d of %d null values of `%s` were NA or NaN and were dropped; the figures use the other %d.",
        n_na[i], n_na[i] + n_null[i], name[i], n_null[i]
      ))
    }
  }
}

# The standard deviation, worked out on values scaled to at most 1, so that
# squares of values beyond 1e154 do not overflow to Inf.
scaled_sd <- function(v) {
  scale <- max(abs(v))
  if (scale == 0) 0 else stats::sd(v / scale) * scale
}

# Values centred on their mean and in units of their standard deviation, so
# that what is computed from them (coda's effective sample size, a curve's
# level) does not depend on the statistic's units: values of 1e160 would
# overflow in squares, values of 1e-309 underflow. Values without spread are
# only centred.
standardise <- function(v) {
  s <- scaled_sd(v)
  centred <- v - mean(v)
  if (s > 0) centred / s else centred
}

# Type 7 quantiles, which interpolate between neighbouring values; between
# -Inf and Inf there is nothing to interpolate, and the quantile is then the
# value of the inverse of the empirical distribution function (type 1).
null_quantiles <- function(v, probs) {
  q <- stats::quantile(v, probs, names = FALSE)
  gap <- is.nan(q)
  if (any(gap)) q[gap] <- stats::quantile(v, probs[gap], type = 1, names = FALSE)
  q
}

# Which of `v` tie with `target`. Whole numbers tie only when they are equal.
# Other values tie when they differ by less than `tie_tolerance` times the
# larger magnitude of the two: rounding error grows with the values compared,
# not with the largest value of the null distribution, which may be far off.
ties <- function(v, target) {
  whole <- is_whole(v) & is_whole(target)
  near <- is.finite(v) & is.finite(target) &
    abs(v - target) <= tie_tolerance * pmax(abs(v), abs(target))
  equal <- v == target
  (!is.na(equal) & equal) | (!whole & !is.na(near) & near)
}

is_whole <- function(v) is.finite(v) & v == round(v)

# The observed value is NA: the test cannot place it among the null values.
# NA cells are the usual cause, in a statistic that does not drop them.
warn_observed_na <- function(name, obs, na_cells) {
  why <- if (na_cells > 0) {
    sprintf(
      " on `x`, which has %s NA cell%s; a statistic that is to ignore them must drop them itself (with `na.rm = TRUE`, for example)",
      format(na_cells, big.mark = ","), if (na_cells == 1) "" else "s"
    )
  } else {
    " on `x`"
  }
  warning_null_values(sprintf(
    "The observed value of `%s` is %s: the statistic returned %s%s. Its p-values and SES are NA.",
    name, obs, obs, why
  ))
}

# The smallest p-value a test of `n` null values can give: 1 / (n + 1) one-sided,
# twice that two-sided. A p-value there says "as extreme as the test can tell",
# and a larger `nsim` could give a smaller one.
p_floor <- function(n, alternative) {
  one <- 1 / (n + 1)
  if (alternative == "two.sided") pmin(1, 2 * one) else one
}

# The Monte Carlo standard errors of the p-value and of the null mean, from the
# effective sample size, and a 95% interval for the p-value (never below the
# smallest p-value the test can give, nor above 1).
monte_carlo_error <- function(x, ess) {
  n <- pmax(ess, 1)
  one_sided <- switch(x$alternative, two.sided = pmin(x$p_less, x$p_greater), x$p)
  factor <- if (x$alternative == "two.sided") 2 else 1
  se_p <- factor * sqrt(one_sided * (1 - one_sided) / n)
  floor_p <- factor / (x$n_null + 1)
  data.frame(
    statistic = names(x$observed),
    se_p = se_p,
    p_low = pmax(floor_p, x$p - 1.96 * se_p),
    p_high = pmin(1, x$p + 1.96 * se_p),
    se_mean = x$sd / sqrt(n),
    stringsAsFactors = FALSE
  )
}
