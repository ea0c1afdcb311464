# A test for other tools: its figures as a data frame, its null values as coda's
# chain objects.

#' @rdname morvane_test
#' @export
as.data.frame.morvane_test <- function(x, row.names = NULL, optional = FALSE, ...,
                                       p_adjust = NULL) {
  method <- p_adjust_method(x, p_adjust)
  q <- x$quantiles
  colnames(q) <- paste0("q", sub("%", "", colnames(q), fixed = TRUE))
  out <- data.frame(
    statistic = names(x$observed),
    observed = unname(x$observed),
    null_mean = unname(x$mean),
    null_sd = unname(x$sd),
    ses = unname(x$ses),
    unname_rows(q),
    p = unname(x$p),
    p_less = unname(x$p_less),
    p_greater = unname(x$p_greater),
    p_adjusted = unname(test_p_adjusted(x, p_adjust)),
    below = as.integer(x$below),
    equal = as.integer(x$equal),
    above = as.integer(x$above),
    n_null = as.integer(x$n_null),
    n_na = as.integer(x$n_na),
    n_inf = as.integer(x$n_inf),
    alternative = x$alternative,
    stringsAsFactors = FALSE
  )
  rownames(out) <- NULL
  if (!is.null(x$decision)) {
    out$decision <- unname(x$decision)
    out$p_anytime <- unname(x$p_anytime)
    out$e_value <- unname(x$e_value)
  }
  if (is_pairs_test(x)) out <- with_pair_columns(out, x)
  # The settings of the run travel with its figures.
  settings <- x$settings
  settings$p_adjust <- method
  for (name in names(settings)) attr(out, name) <- settings[[name]]
  # What the figures cannot be read without travels with them too.
  note <- c(no_test_line(x), algorithm_note(x))
  if (length(note)) attr(out, "note") <- note
  out
}

unname_rows <- function(m) {
  rownames(m) <- NULL
  as.data.frame(m)
}

#' @rdname morvane_test
#' @exportS3Method coda::as.mcmc
as.mcmc.morvane_test <- function(x, ...) {
  refuse_parallel_path(x)
  chains <- test_chains(x)
  if (length(chains) > 1) {
    s <- x$settings
    abort("chains", if (construction_is(s, "path")) {
      sprintf(
        "The null values of this test lie on a path through `x`, %s before it and %s after, and one coda series cannot show the gap at `x`. `as.mcmc.list()` gives the two halves as two chains from `x`; `t(test$null)` has the values in path order.",
        fmt_count(s$position), fmt_count(s$nsim - s$position)
      )
    } else {
      sprintf("This test has %d chains; `as.mcmc.list()` gives them as one coda::mcmc.list.",
              s$chains)
    })
  }
  chains[[1]]
}

#' @rdname morvane_test
#' @exportS3Method coda::as.mcmc.list
as.mcmc.list.morvane_test <- function(x, ...) {
  refuse_parallel_path(x)
  chains <- test_chains(x)
  sizes <- vapply(chains, coda::niter, 0)
  if (any(sizes != min(sizes))) {
    # coda wants chains of one length: the last samples of the longer chains
    # go, rather than the list failing.
    warn("chains", sprintf(
      "coda needs chains of the same length: the last samples of each chain of %s were left out, to %s.",
      paste(fmt_count(unique(sizes[sizes != min(sizes)])), collapse = " or "), fmt_count(min(sizes))
    ))
    chains <- lapply(chains, function(ch) {
      stats::window(ch, end = stats::start(ch) + (min(sizes) - 1) * coda::thin(ch))
    })
  }
  coda::mcmc.list(chains)
}

# coda reads its series as one path; the parallel construction's null values are
# the ends of independent runs from a hub.
refuse_parallel_path <- function(x) {
  if (construction_is(x$settings, "from_hub")) {
    abort("chains", paste0(
      "The null values of the parallel construction are the ends of independent runs from ",
      "one hub, not a path, so coda has no chain to read. `t(test$null)` has them in the ",
      "order of the runs; burnin_trace() shows how a chain mixes."
    ))
  }
}

# The null values of each chain as a coda::mcmc object, counted in steps (in
# doubles: they pass 2^31 - 1 on large matrices). A serial path with values on
# both sides of `x` is two chains from `x`: the half before it read from `x`
# backwards, its steps those of the reversed chain; a path with values on one
# side only is one series, at the steps the trace plot shows.
test_chains <- function(x) {
  s <- x$settings
  thin <- as.double(s$thin)
  series <- function(cols, start) coda::mcmc(t(x$null[, cols, drop = FALSE]), start = start, thin = thin)
  if (construction_is(s, "path")) {
    r <- s$position
    if (r == s$nsim) {
      return(list(series(seq_len(r), -r * thin)))
    }
    after <- series(r + seq_len(s$nsim - r), thin)
    return(if (r == 0) list(after) else list(series(rev(seq_len(r)), thin), after))
  }
  lapply(chain_ranges(s), function(cols) series(cols, s$burnin + thin))
}
