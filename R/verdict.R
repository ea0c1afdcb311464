# The verdict on mixing. A chain's null values are autocorrelated, and a slow
# chain has few independent ones among many: its SES, quantiles and p-value then
# rest on far fewer values than `nsim`. The verdict judges every statistic of a
# chain by its effective sample size (coda's spectral estimate on the
# standardised finite values, summed over the chains) and, with several forward
# chains, by the potential scale reduction of coda's gelman.diag(). c0cat and
# r0cat draw every null matrix afresh: their effective sample size is the
# number of values.

# A statistic mixes too slowly below this fraction of `nsim` effective values.
mixing_fraction <- 0.25

mixing_verdict <- function(x) {
  s <- x$settings
  nsim <- s$nsim
  finite <- rowSums(is.finite(x$null))
  # The parallel construction's runs are independent given the hub: no chain to judge.
  ess <- if (s$sequential && !identical(s$construction, "parallel")) chain_ess(x) else stats::setNames(as.double(finite), names(x$observed))
  low <- !is.na(ess) & ess < mixing_fraction * nsim
  psrf <- if (s$sequential && s$chains > 1) chain_psrf(x)
  unsettled <- !is.null(psrf) & !is.na(psrf) & psrf > 1.1
  if (is.null(psrf)) unsettled <- rep(FALSE, length(ess))
  thin <- ifelse(low, pmin(ceiling(as.double(s$thin) * nsim / pmax(ess, 1)), .Machine$integer.max), NA)
  list(
    ess = ess, fraction = mixing_fraction, low = low, thin = thin, psrf = psrf,
    unsettled = unsettled, left_out = stats::setNames(ncol(x$null) - finite, names(x$observed))
  )
}

# The upper limit of the potential scale reduction of every statistic over the
# chains, cut to the length of the shortest; NA where coda cannot judge it.
chain_psrf <- function(x) {
  s <- x$settings
  n <- min(s$chain_sizes)
  ranges <- chain_ranges(s)
  psrf <- vapply(seq_along(x$observed), function(i) {
    pooled <- unlist(lapply(ranges, function(r) x$null[i, r[seq_len(n)]]))
    if (n < 4 || !all(is.finite(pooled)) || scaled_sd(pooled) == 0) {
      return(NA_real_)
    }
    # One centre and scale for all the chains: the reduction compares them.
    pooled <- standardise(pooled)
    chains <- split(pooled, rep(seq_along(ranges), each = n))
    d <- tryCatch(
      coda::gelman.diag(coda::mcmc.list(lapply(chains, coda::mcmc)), autoburnin = FALSE),
      error = function(e) NULL
    )
    if (is.null(d)) NA_real_ else unname(d$psrf[1, 2])
  }, 0)
  stats::setNames(psrf, names(x$observed))
}

warn_if_mixing_slowly <- function(m, call) {
  bad <- which(m$low | m$unsettled)
  if (!length(bad)) {
    return(invisible())
  }
  what <- vapply(bad, function(i) {
    nm <- names(m$ess)[i]
    parts <- c(
      if (m$low[i]) sprintf(
        "its effective sample size is %s%s; a `thin` of about %s would bring it near `nsim`",
        fmt_count(round(m$ess[i])), left_out_phrase(m$left_out[i]), fmt_count(m$thin[i])
      ),
      if (m$unsettled[i]) sprintf(
        "its chains disagree (potential scale reduction up to %.2f, above 1.1)", m$psrf[i]
      )
    )
    sprintf("`%s`: %s", nm, paste(parts, collapse = ", and "))
  }, "")
  warn("mixing", paste0(
    "The chain mixes too slowly for ", paste(what, collapse = "; "),
    ". Its SES and quantiles rest on few independent null values."
  ), call)
}

left_out_phrase <- function(n) {
  if (n > 0) sprintf(" (judged on its finite values; %s non-finite left out)", fmt_count(n)) else ""
}

# The verdict in one line, for print().
mixing_line <- function(x) {
  m <- x$mixing
  if (is.null(m) || !x$settings$sequential || identical(x$settings$construction, "parallel")) {
    return(NULL)
  }
  ok <- !is.na(m$ess)
  if (!any(ok)) {
    return(NULL)
  }
  nsim <- fmt_count(x$settings$nsim)
  if (!any(m$low | m$unsettled)) {
    return(sprintf(
      "Mixing: effective sample size %s of %s null values, above the quarter a test needs.",
      paste(sprintf("%s%s", if (length(m$ess) > 1) paste0(names(m$ess)[ok], " ") else "",
                    fmt_count(round(m$ess[ok]))), collapse = ", "),
      nsim
    ))
  }
  bad <- which(m$low | m$unsettled)
  sprintf(
    "Mixing: too slow for %s (effective sample size %s of %s): raise `thin` (see the warning).",
    paste0("`", names(m$ess)[bad], "`", collapse = ", "),
    paste(fmt_count(round(m$ess[bad])), collapse = ", "), nsim
  )
}

# Effective sample size of every statistic, summed over the chains, from the
# finite values (coda's spectral estimate needs finite numbers, and sees them
# standardised, so that the units do not matter); NA for a
# statistic without spread, whose chain has no autocorrelation to speak of.
chain_ess <- function(x) {
  ranges <- chain_ranges(x$settings)
  ess <- vapply(seq_along(x$observed), function(i) {
    if (isTRUE(x$no_spread[i]) || x$n_null[i] < 3) {
      return(NA_real_)
    }
    sum(vapply(ranges, function(r) {
      v <- x$null[i, r]
      v <- v[is.finite(v)]
      if (length(v) < 3 || scaled_sd(v) == 0) {
        return(0)
      }
      unname(coda::effectiveSize(coda::mcmc(standardise(v))))
    }, 0))
  }, 0)
  stats::setNames(ess, names(x$observed))
}
