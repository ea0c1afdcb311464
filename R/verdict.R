# The verdict on mixing. A chain's null values are autocorrelated, and a slow
# chain has few independent ones among many: its SES, quantiles and p-value then
# rest on far fewer values than `nsim`. The verdict judges every statistic of a
# serial or forward chain by its effective sample size (the smaller of coda's
# spectral estimate and Geyer's initial monotone sequence, on the standardised
# finite values, summed over the chains) and, with several forward chains, by the
# potential scale reduction of coda's gelman.diag(). c0cat and r0cat draw every
# null matrix afresh: their effective sample size is the number of values. A
# construction of another kind has no verdict of this kind: its ESS is NA and it
# is not judged here.
#
# A forward chain is compared with an `x` that is independent of it, so a few
# consecutive, strongly correlated values make a p-value far too small, and from
# a few values no estimate can see a correlation longer than the run: below the
# package's default `thin` for the matrix the test says so, and from too few
# values, or values without spread, it says that the mixing cannot be judged.

# A statistic mixes too slowly below this fraction of `nsim` effective values.
mixing_fraction <- 0.25
# Chains disagree above this potential scale reduction (Gelman and Rubin's 1.1).
psrf_limit <- 1.1
# Fewer finite values than this in a chain cannot show an autocorrelation that
# matters.
mixing_min_values <- 20
# The `thin` the warning names: the ESS grows more slowly than in proportion to
# `thin` while neighbouring values stay correlated, and its estimate leans low,
# so the proportional thin falls short of `nsim` (about half of it in the
# package's tests); twice it reaches it.
thin_margin <- 2

mixing_verdict <- function(x, default_thin = NA_integer_) {
  s <- x$settings
  nsim <- s$nsim
  judged <- s$sequential && construction_is(s, "judged_by_ess")
  per_chain <- if (judged) chain_estimates(x)
  finite <- if (judged) rowSums(per_chain$finite) else rowSums(is.finite(x$null))
  ess <- if (!s$sequential) {
    stats::setNames(as.double(finite), names(x$observed))
  } else if (judged) {
    chain_ess(x, per_chain)
  } else {
    stats::setNames(rep(NA_real_, length(x$observed)), names(x$observed))
  }
  # A serial p-value is exact however the chain mixes, so only a forward chain,
  # whose p-value rests on the mixing, may not pass unjudged.
  shortest <- chain_finite(x, per_chain)
  unjudged <- rep(judged && construction_is(s, "from_x"), length(ess)) & is.na(ess)
  # A statistic the null model keeps fixed has its own warning, which says more.
  unjudged <- unjudged & !(x$constant %in% TRUE)
  low <- !is.na(ess) & ess < mixing_fraction * nsim
  psrf <- if (judged && s$chains > 1) chain_psrf(x)
  unsettled <- !is.null(psrf) & !is.na(psrf) & psrf > psrf_limit
  if (is.null(psrf)) unsettled <- rep(FALSE, length(ess))
  thin <- ifelse(low, pmin(ceiling(thin_margin * as.double(s$thin) * nsim / pmax(ess, 1)),
                           .Machine$integer.max), NA)
  thin_below <- construction_is(s, "from_x") && !is.na(default_thin) && s$thin < default_thin
  # A forward chain needs the default thin whatever its few values suggest.
  if (thin_below) thin <- pmax(thin, default_thin)
  list(
    ess = ess, fraction = mixing_fraction, low = low, thin = thin, psrf = psrf,
    unsettled = unsettled, left_out = stats::setNames(ncol(x$null) - finite, names(x$observed)),
    unjudged = stats::setNames(unjudged, names(x$observed)),
    n_judged = shortest, n_finite = stats::setNames(as.double(finite), names(x$observed)),
    default_thin = default_thin, chains = s$chains, nsim = nsim,
    thin_below = thin_below, sequential = s$sequential
  )
}

# The verdict of a test; a test saved before it kept one has it worked out.
test_mixing <- function(x) x$mixing %||% mixing_verdict(x)

# The effective sample size of every statistic of a test whose values form
# chains, NULL for any other. The parallel construction's runs are independent
# given the hub, and independent draws are their own count: an ESS of theirs
# would only repeat the number of values.
test_ess <- function(x) {
  s <- x$settings
  if (s$sequential && construction_is(s, "judged_by_ess")) test_mixing(x)$ess
}

# The upper limit of the potential scale reduction of every statistic over the
# chains, cut to the length of the shortest; NA where coda cannot judge it.
chain_psrf <- function(x) {
  s <- x$settings
  n <- min(s$chain_sizes)
  k <- length(x$observed)
  cols <- unlist(lapply(chain_ranges(s), function(r) r[seq_len(n)]))
  # Blocks of statistics, so that the working copies stay small for many.
  blocks <- split(seq_len(k), ceiling(seq_len(k) / 4096))
  psrf <- unlist(lapply(blocks, function(rows) {
    psrf_upper(x$null[rows, cols, drop = FALSE], length(s$chain_sizes), n)
  }), use.names = FALSE)
  stats::setNames(psrf, names(x$observed))
}

# The upper limit of coda's gelman.diag() (univariate, without burn-in or
# transformation) for every row of `v`, the values of `m` chains of `n` side by
# side; NA for a row with a value that is not finite, or without spread, or
# for chains of fewer than 4 values. Each row is first put on one centre and
# scale for all its chains, as psrf_one() does, and the reduction compares them.
psrf_upper <- function(v, m, n, confidence = 0.95) {
  ok <- rep(n >= 4, nrow(v)) & rowSums(!is.finite(v)) == 0
  v[!ok, ] <- 0
  # In units of each row's largest magnitude first, so that squares of values of
  # 1e160 do not overflow nor those of 1e-309 underflow, as in scaled_sd().
  a <- abs(v)
  big <- a[cbind(seq_len(nrow(v)), max.col(a, ties.method = "first"))]
  v <- v / ifelse(big > 0, big, 1)
  centre <- rowMeans(v)
  scale <- sqrt(rowSums((v - centre)^2) / (ncol(v) - 1))
  ok <- ok & scale > 0
  v <- (v - centre) / ifelse(scale > 0, scale, 1)
  chain <- function(c) v[, (c - 1) * n + seq_len(n), drop = FALSE]
  xbar <- matrix(vapply(seq_len(m), function(c) rowMeans(chain(c)), numeric(nrow(v))), nrow(v))
  s2 <- matrix(vapply(seq_len(m), function(c) rowSums((chain(c) - xbar[, c])^2) / (n - 1),
                      numeric(nrow(v))), nrow(v))
  row_var <- function(a) rowSums((a - rowMeans(a))^2) / (m - 1)
  row_cov <- function(a, b) rowSums((a - rowMeans(a)) * (b - rowMeans(b))) / (m - 1)
  w <- rowMeans(s2)
  b <- n * row_var(xbar)
  muhat <- rowMeans(xbar)
  var_w <- row_var(s2) / m
  var_b <- (2 * b^2) / (m - 1)
  cov_wb <- (n / m) * (row_cov(s2, xbar^2) - 2 * muhat * row_cov(s2, xbar))
  V <- (n - 1) * w / n + (1 + 1 / m) * b / n
  var_V <- ((n - 1)^2 * var_w + (1 + 1 / m)^2 * var_b + 2 * (n - 1) * (1 + 1 / m) * cov_wb) / n^2
  df_adj <- ((2 * V^2) / var_V + 3) / ((2 * V^2) / var_V + 1)
  W_df <- (2 * w^2) / var_w
  R2_fixed <- (n - 1) / n
  R2_random <- (1 + 1 / m) * (1 / n) * (b / w)
  R2_upper <- R2_fixed + suppressWarnings(stats::qf((1 + confidence) / 2, m - 1, W_df)) * R2_random
  upper <- sqrt(df_adj * R2_upper)
  upper[!ok | !is.finite(upper)] <- NA_real_
  upper
}

# coda's own upper limit for the `m` chains of `n` values of one statistic, side
# by side in `v`: what psrf_upper() computes for many statistics at once.
psrf_one <- function(v, m, n) {
  if (n < 4 || !all(is.finite(v)) || scaled_sd(v) == 0) {
    return(NA_real_)
  }
  v <- standardise(v)
  chains <- split(v, rep(seq_len(m), each = n))
  d <- tryCatch(
    coda::gelman.diag(coda::mcmc.list(lapply(chains, coda::mcmc)), autoburnin = FALSE),
    error = function(e) NULL
  )
  if (is.null(d)) NA_real_ else unname(d$psrf[1, 2])
}

warn_if_mixing_slowly <- function(m, call, algorithm) {
  bad <- which(m$low | m$unsettled)
  # Independent draws have no chain to mix: a low count is of the values left.
  # A statistic with none left has a warning of its own.
  independent <- isFALSE(m$sequential)
  if (independent) bad <- bad[m$n_finite[bad] > 0]
  parts <- c(
    if (isTRUE(m$thin_below)) thin_note(m, algorithm),
    if (any(m$unjudged)) unjudged_note(m),
    if (length(bad)) if (independent) few_finite_note(m, bad, algorithm) else slow_note(m, bad)
  )
  if (length(parts)) warn("mixing", paste(parts, collapse = " "), call)
  invisible()
}

slow_note <- function(m, bad) {
  tail <- ". Its SES and quantiles rest on few independent null values."
  if (length(bad) > 6) {
    low <- bad[m$low[bad]]
    apart <- bad[m$unsettled[bad]]
    parts <- c(
      if (length(low)) sprintf(
        "effective sample sizes %s of %s; a `thin` of about %s would bring them near `nsim`",
        count_list(m$ess[low]), fmt_count(m$nsim), fmt_count(max(m$thin[low]))
      ),
      if (length(apart)) sprintf(
        "the chains disagree for %s (potential scale reduction %s, above %s): a longer `burnin` or `thin` lets them meet",
        fmt_count(length(apart)), psrf_list(m$psrf[apart]), format(psrf_limit)
      )
    )
    return(paste0(
      "The chain mixes too slowly for ", fmt_count(length(bad)), " of the ",
      fmt_count(length(m$ess)), " statistics (", code_list(names(m$ess)[bad]),
      "; summary() shows each one): ", paste(parts, collapse = "; "), tail
    ))
  }
  what <- vapply(bad, function(i) {
    parts <- c(
      if (m$low[i]) sprintf(
        "its effective sample size is %s%s; a `thin` of about %s would bring it near `nsim`",
        fmt_count(round(m$ess[i])), left_out_phrase(m$left_out[i]), fmt_count(m$thin[i])
      ),
      if (m$unsettled[i]) sprintf(
        "its chains disagree (potential scale reduction up to %s, above %s): a longer `burnin` or `thin` lets them meet",
        fmt_psrf(m$psrf[i]), format(psrf_limit)
      )
    )
    sprintf("`%s`: %s", names(m$ess)[i], paste(parts, collapse = ", and "))
  }, "")
  paste0("The chain mixes too slowly for ", paste(what, collapse = "; "), tail)
}

few_finite_note <- function(m, bad, algorithm) {
  sprintf(
    "Too few finite null values were left for %s: %s of %s, below the quarter a test needs (%s draws every null matrix afresh, so more of them, a larger `nsim`, is the remedy). Its SES and quantiles rest on those few.",
    code_list(names(m$ess)[bad]), count_list(m$n_finite[bad]), fmt_count(m$nsim), algorithm
  )
}

# Too few finite values, or values without spread: no estimate of the effective
# sample size can vouch for them, so the test says so rather than pass in silence.
unjudged_note <- function(m) {
  i <- which(m$unjudged)
  sprintf(
    "The mixing cannot be judged for %s: %s.",
    code_list(names(m$ess)[i]),
    paste(unique(vapply(i, function(k) {
      if (m$n_judged[k] < mixing_min_values) {
        sprintf("from %s finite null values%s (it takes at least %d)", fmt_count(m$n_judged[k]),
                if (m$chains > 1) " in a chain" else "", mixing_min_values)
      } else {
        sprintf("its %s finite null values have no spread", fmt_count(m$n_finite[k]))
      }
    }, "")), collapse = "; ")
  )
}

thin_note <- function(m, algorithm) {
  sprintf(paste(
    "`thin` is below the default of %s for this matrix: a forward chain's consecutive",
    "values are then strongly correlated and compared with an `x` independent of them,",
    "so its p-value can be far too small, whatever their effective sample size. Use the",
    "default `thin`%s."
  ), fmt_count(m$default_thin),
  if (algorithm_fact(algorithm, "reversible")) ", or the serial construction, exact at any `thin`" else "")
}

left_out_phrase <- function(n) {
  if (n > 0) sprintf(" (judged on its finite values; %s non-finite left out)", fmt_count(n)) else ""
}

# The verdict in one line, for print().
mixing_line <- function(x) {
  m <- x$mixing
  if (is.null(m) || !x$settings$sequential || !construction_is(x$settings, "judged_by_ess")) {
    return(NULL)
  }
  nsim <- fmt_count(x$settings$nsim)
  below <- if (isTRUE(m$thin_below)) sprintf(
    "`thin` is below the default of %s for this matrix, too low for a forward chain",
    fmt_count(m$default_thin)
  )
  unjudged <- if (any(m$unjudged)) sprintf(
    "cannot be judged for %s from %s null values",
    code_list(names(m$ess)[m$unjudged]), count_list(m$n_judged[m$unjudged])
  )
  ok <- !is.na(m$ess)
  # Too few effective values and chains that disagree call for different remedies.
  low <- which(m$low)
  slow <- if (length(low)) sprintf(
    "too slow for %s (effective sample size %s of %s): raise `thin`",
    code_list(names(m$ess)[low]), count_list(m$ess[low]), nsim
  )
  apart <- which(m$unsettled & !m$low)
  disagree <- if (length(apart)) sprintf(
    "the chains disagree for %s (potential scale reduction %s, above %s): raise `burnin` or `thin`",
    code_list(names(m$ess)[apart]), psrf_list(m$psrf[apart]), format(psrf_limit)
  )
  faults <- c(below, unjudged, slow, disagree)
  if (length(faults)) {
    return(paste0("Mixing: ", paste(faults, collapse = "; "), " (see the warning)."))
  }
  if (any(ok)) {
    # Named when the test has several statistics, even if one alone was judged.
    each <- length(m$ess) > 1 && sum(ok) <= 6
    sprintf(
      "Mixing: effective sample size %s of %s null values%s, above the quarter a test needs.",
      if (each) paste(names(m$ess)[ok], fmt_count(round(m$ess[ok])), collapse = ", ") else count_list(m$ess[ok]),
      nsim, if (sum(ok) > 6) sprintf(" for the %s statistics", fmt_count(sum(ok))) else ""
    )
  }
}

psrf_list <- function(v) {
  if (length(v) <= 6) paste(fmt_psrf(v), collapse = ", ") else sprintf("up to %s", fmt_psrf(max(v)))
}

# Effective sample size of every statistic, summed over the chains, from the
# finite values, seen standardised so that the units do not matter; NA for a
# statistic whose values cannot show their autocorrelation: too few of them, or
# no spread.
chain_ess <- function(x, per_chain = chain_estimates(x)) {
  ess <- rowSums(per_chain$ess)
  ess[x$no_spread %in% TRUE | chain_finite(x, per_chain) < mixing_min_values] <- NA_real_
  stats::setNames(ess, names(x$observed))
}

# Every statistic's effective sample size and finite values in every chain, in
# one compiled pass (src/ess.cpp) with the estimators of series_ess().
chain_estimates <- function(x) {
  .Call(`_morvane_ess_cpp`, x$null, as.integer(x$settings$chain_sizes))
}

# The number of finite values of every statistic in its shortest chain.
chain_finite <- function(x, per_chain = NULL) {
  finite <- if (!is.null(per_chain)) {
    per_chain$finite
  } else {
    is_finite <- is.finite(x$null)
    vapply(chain_ranges(x$settings), function(r) as.double(rowSums(is_finite[, r, drop = FALSE])),
           numeric(length(x$observed)))
  }
  finite <- matrix(finite, nrow = length(x$observed))
  n <- if (ncol(finite) == 1) finite[, 1] else do.call(pmin, lapply(seq_len(ncol(finite)), function(j) finite[, j]))
  stats::setNames(n, names(x$observed))
}

# The smaller of two estimates of one series' effective sample size, one series
# at a time: the definition that src/ess.cpp computes for all of them. coda's
# spectral estimate overstates on short or clumped series, whose few long runs
# look like noise to it; Geyer's initial monotone sequence sums the
# autocorrelations in pairs until a pair is no longer positive, and keeps the
# sums decreasing, which stays conservative there. Neither exceeds the number of
# values.
series_ess <- function(v) {
  n <- length(v)
  spectral <- unname(coda::effectiveSize(coda::mcmc(v)))
  min(n, spectral, geyer_ess(v))
}

geyer_ess <- function(v) {
  n <- length(v)
  v <- v - mean(v)
  gamma <- as.double(stats::acf(v, lag.max = n - 1, type = "covariance", plot = FALSE,
                                demean = FALSE)$acf)
  if (!(gamma[1] > 0)) {
    return(0)
  }
  pairs <- floor(n / 2)
  sums <- gamma[2 * seq_len(pairs) - 1] + gamma[2 * seq_len(pairs)]
  stop_at <- which(!(sums > 0))[1]
  if (!is.na(stop_at)) sums <- sums[seq_len(stop_at - 1)]
  if (!length(sums)) {
    return(as.double(n))
  }
  tau <- (2 * sum(cummin(sums)) - gamma[1]) / gamma[1]
  n / max(tau, 1)
}

# tswapcat's retries make its null not uniform: its stationary probabilities grow
# with a matrix's number of checkerboards. The figures are those of tools/level.R
# on a class of 834 matrices (5 x 4, four categories), where the law is 0.099 from
# uniform in total variation: at the default steps a forward test of a true null
# keeps its level on a score that ties nowhere (0.096 and 0.087 at 0.10, nsim 20
# and 39, against exact levels of 0.095 and 0.100), but rejects at 0.10 in 0.14 to
# 0.15 of the runs on the number of checkerboards, which the law favours
# (alternative "less", nsim = 39), however long the chain.
tswapcat_note <- paste(
  "tswapcat's null is not uniform (it favours matrices with more checkerboards), so",
  "its p-value can be off where a statistic follows the checkerboards: on a class of",
  "834 matrices its test of a true null on their number rejected at level 0.10 in",
  "0.14 to 0.15 of the runs, at any thinning. For an exact test use swapcat or curvecat."
)

# Said on every tswapcat test, so that a loop of tests says it each time and a
# user who knows it can muffle the warning by its class.
warn_tswapcat <- function(call) warn("tswapcat", tswapcat_note, call)
