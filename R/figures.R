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
  null <- matrix(null, nrow = length(observed))
  probs <- quantile_probs[[alternative]]
  k <- length(observed)
  num <- function() stats::setNames(rep(NA_real_, k), names(observed))
  out <- list(
    mean = num(), sd = num(), ses = num(),
    quantiles = matrix(NA_real_, k, length(probs),
                       dimnames = list(names(observed), paste0(100 * probs, "%"))),
    p = num(), p_less = num(), p_greater = num(),
    below = num(), equal = num(), above = num(),
    n_null = num(), n_na = num(), n_inf = num(),
    no_spread = stats::setNames(rep(NA, k), names(observed))
  )
  for (i in seq_len(k)) {
    v <- null[i, ]
    name <- names(observed)[i]
    obs <- observed[[i]]
    if (is.na(obs)) warn_observed_na(name, obs, na_cells)
    na <- is.na(v)
    out$n_na[i] <- sum(na)
    v <- v[!na]
    n <- length(v)
    out$n_null[i] <- n
    if (n == 0) {
      warning_null_values(sprintf(
        "All %d null values of `%s` are NA or NaN: its figures are NA.", length(na), name
      ))
      next
    }
    if (any(na)) {
      warning_null_values(sprintf(
        "%d of %d null values of `%s` were NA or NaN and were dropped; the figures use the other %d.",
        sum(na), length(na), name, n
      ))
    }
    # Infinite values order like any other, so they take part in the counts
    # and the quantiles; the mean and the spread are those of the finite ones.
    finite <- v[is.finite(v)]
    out$n_inf[i] <- n - length(finite)
    out$mean[i] <- if (length(finite)) mean(finite) else NA_real_
    out$sd[i] <- if (length(finite) > 1) scaled_sd(finite) else NA_real_
    out$quantiles[i, ] <- null_quantiles(v, probs)
    out$no_spread[i] <- all(ties(v, v[1]))
    if (is.na(obs)) {
      next
    }
    equal <- ties(v, obs)
    out$below[i] <- sum(v < obs & !equal)
    out$equal[i] <- sum(equal)
    out$above[i] <- sum(v > obs & !equal)
    out$p_less[i] <- (out$below[i] + out$equal[i] + 1) / (n + 1)
    out$p_greater[i] <- (out$above[i] + out$equal[i] + 1) / (n + 1)
    out$p[i] <- switch(alternative,
      greater = out$p_greater[i],
      less = out$p_less[i],
      two.sided = min(1, 2 * min(out$p_less[i], out$p_greater[i]))
    )
    # A null without spread puts an observed value that differs from it
    # infinitely many standard deviations away: an SES of 0 would read as "no
    # effect" beside a p-value at its floor.
    out$ses[i] <- if (out$no_spread[i] && ties(obs, v[1])) {
      0
    } else if (out$no_spread[i] && is.finite(obs)) {
      sign(obs - v[1]) * Inf
    } else if (is.finite(obs) && isTRUE(out$sd[i] > 0)) {
      (obs - out$mean[i]) / out$sd[i]
    } else {
      NA_real_
    }
  }
  out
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
