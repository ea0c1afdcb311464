# What a test shows: print(), summary(), as.data.frame(), coda's chain objects, and
# the formatting of their figures.

#' Methods for null-model tests
#'
#' `print()` shows a test from [null_test()] as one table: for every statistic
#' the observed value, the null mean, the standardised effect size (SES), the
#' null quantiles of the alternative and the p-value, with a line naming the
#' alternative and one naming the null model. `summary()` adds the null
#' standard deviation, both one-sided p-values, how many null values fell
#' below, on and above the observed value, and for the sequential algorithms
#' the effective sample size (ESS) of every statistic's chain (see *The verdict
#' on mixing* in [null_test()]); a line warns when it is
#' below a quarter of `nsim`. `as.data.frame()` gives the figures, one row per
#' statistic. `as.mcmc()` and `as.mcmc.list()` turn the null values into
#' coda's chain objects, for coda's diagnostics.
#'
#' The figures print as a paper would give them: whole numbers below 1e15 in
#' full, with a thousands separator (167,975); other numbers with at least
#' `digits` significant digits, more where the observed value would otherwise
#' print like one of its quantiles, and never rounded in their whole part;
#' magnitudes from 1e15, and below 1e-4, in scientific notation. The SES has
#' two decimals and the p-values three significant digits, in decimals
#' however small (0.0002, not 2e-04). A p-value at the smallest the test can give,
#' `1 / (n + 1)` one-sided (0.001 with 999 null values) and twice that
#' two-sided, is printed as it is, with a note saying so: more null matrices
#' can give a smaller one. Notes below the table name what the figures leave
#' out: null values dropped as `NA`, infinite values, a null without spread.
#'
#' @param x,object A test made by [null_test()].
#' @param digits The least number of significant digits of figures that are
#'   not whole numbers.
#' @param p_adjust The method of the adjusted p-values (column `p adjusted`,
#'   `p_adjusted`) of a test of several statistics: one of
#'   [p.adjust.methods][stats::p.adjust]; `NULL` (the default) takes the
#'   test's own (`settings$p_adjust`, Holm's unless [null_test()] was told
#'   otherwise).
#' @param n How many statistics `print()` and `summary()` show, those of the
#'   smallest adjusted p-values first: a whole number of 0 or more (0 shows
#'   only the lines around the table), or `Inf` for all; a line says how many
#'   more there are. `summary()` keeps its `n` for its `print()`, which can
#'   take another.
#' @param row.names,optional Not used; there for the generic.
#' @param ... Not used.
#'
#' @return `print()` returns `x` invisibly. `summary()` returns an object of
#'   class `"summary.morvane_test"`, the test with the data frame of its
#'   figures (`table`), the effective sample sizes (`ess`, `NULL` without
#'   coda or for independent draws) and the `n` its `print()` shows
#'   (`n_shown`). `as.data.frame()` returns a data frame
#'   with the columns `statistic`, `observed`, `null_mean`, `null_sd`, `ses`,
#'   the quantiles (`q2.5`, `q50`, ...), `p`, `p_less`, `p_greater`,
#'   `p_adjusted`, `below`,
#'   `equal`, `above`, `n_null`, `n_na`, `n_inf` and `alternative` (for a
#'   test of [stat_pairs()] the two species of each pair after `statistic`, as
#'   `species_a` and `species_b`, or named after the names of the column
#'   dimnames of `x`, so that the table joins to species' traits), and the
#'   settings of the run as attributes (`algorithm`, `nsim`, `thin`, ...,
#'   `p_adjust`), and, where the figures need one, the attribute `note`: that
#'   a null model that could not move `x` made no test, or that tswapcat's
#'   null is not uniform. `as.mcmc()` returns
#'   a [coda::mcmc()] object with one row per null matrix and one column per
#'   statistic, its iterations counted in steps of the algorithm, as the
#'   trace plot shows them (a forward chain starts at `burnin + thin`; a
#'   serial path whose values all lie after `x` at `thin`, one whose values all
#'   lie before it at `-position * thin`). A test with several chains, or a
#'   serial path with values on both sides of `x`, has no single chain, and
#'   `as.mcmc()` asks for `as.mcmc.list()`, which returns a
#'   [coda::mcmc.list()] with one such object per chain; the two halves of a
#'   serial path are two chains from `x`, the one before it read from `x`
#'   backwards. coda needs chains of one length: the last samples of each
#'   longer chain are left out, with a warning.
#'
#' @references
#' Besag, J. and Clifford, P. (1989). Generalized Monte Carlo significance
#' tests. *Biometrika* 76, 633-642.
#'
#' Gotelli, N. J. and Ulrich, W. (2012). Statistical challenges in null model
#' analysis. *Oikos* 121, 171-180.
#'
#' @seealso [plot.morvane_test()].
#' @name morvane_test
#' @examples
#' agreement <- function(m) sum(m[-1, ] == m[-nrow(m), ])
#' x <- matrix(c(1, 1, 2, 3, 3, 2, 1, 3, 1, 2, 2, 3, 3, 2, 1, 3,
#'               2, 1, 1, 3, 2, 3, 3, 1, 3, 1, 1, 2, 2, 3, 3, 1), 4, byrow = TRUE)
#' set.seed(1)
#' test <- null_test(x, agreement, nsim = 199, burnin = 50, thin = 5,
#'                   construction = "forward")
#' print(test, digits = 3)
#' summary(test)
#' as.data.frame(test)
#' if (requireNamespace("coda", quietly = TRUE)) {
#'   chain <- coda::as.mcmc(test)
#'   coda::effectiveSize(chain)
#' }
NULL

#' @rdname morvane_test
#' @export
print.morvane_test <- function(x, digits = 4, p_adjust = NULL, n = 10, ...) {
  n <- check_shown(n)
  method <- p_adjust_method(x, p_adjust)
  cat(test_header(x), sep = "\n")
  cat("\n")
  many <- length(x$p) > 1
  adjusted <- if (many) test_p_adjusted(x, p_adjust)
  shown <- shown_rows(x, adjusted, n)
  # Only the rows shown are formatted: a test of 44,850 pairs shows ten.
  part <- test_rows(x, shown)
  tab <- figures_table(part, digits, with_sd = FALSE)
  tab$p <- fmt_p(part$p)
  if (many) tab[["p adjusted"]] <- fmt_p(adjusted[shown])
  print_rows(tab, seq_along(shown))
  cat(left_out_line(x, shown))
  verdict <- mixing_line(x)
  if (!is.null(verdict)) {
    cat("\n", paste(strwrap(verdict, width = max(60, getOption("width") - 2)), collapse = "\n"),
        "\n", sep = "")
  }
  print_notes(c(pairs_line(x), construction_notes(x), kept_fixed_line(x),
                if (many) adjust_line(x, method), test_notes(x), algorithm_note(x)))
  invisible(x)
}

# What the parallel construction and an early stop mean for the figures; in the
# summary also what a stop does to the SES.
construction_notes <- function(x, summary = FALSE) {
  s <- x$settings
  notes <- NULL
  if (construction_is(s, "from_hub")) {
    notes <- paste(
      "Parallel construction: the p-value is exact at any `thin`; the SES and the power",
      "depend on how well `thin` steps mix, which burnin_trace() shows."
    )
  }
  h <- s$early_stop
  if (!is.null(h)) {
    notes <- c(notes, sprintf(
      "Early stop (early_stop = %s, at most %s null values): %s.%s",
      fmt_count(h), fmt_count(s$nsim_asked), stop_phrase(x, h),
      if (summary && any(!is.na(s$stopped))) {
        " The SES of a stopped run is biased by the stopping and rests on few null values; the p-value is not."
      } else ""
    ))
  }
  notes
}

# Where each statistic stopped; past six statistics, how many stopped and
# where, and which did not. A statistic without a p-value (its observed value
# NA, or every null value) can never stop, so the run went on to its end.
stop_phrase <- function(x, h) {
  stopped <- x$settings$stopped
  name <- names(x$observed)
  no_p <- is.na(x$p)
  nth <- sprintf("the %s at least as extreme as the observed one", ordinal(h))
  few <- length(name) <= 6
  not_phrase <- sprintf(
    "fewer than %s of %s %s null values were as extreme as the observed one, so %s",
    fmt_count(h), if (few) "its" else "their", fmt_count(ncol(x$null)),
    if (few) "its p-value is the usual one" else "their p-values are the usual ones"
  )
  unstoppable <- function(i) {
    one <- length(i) == 1
    why <- if (!one) {
      "an observed value of NA, or null values all NA"
    } else if (is.na(x$observed[[i]])) {
      "its observed value is NA"
    } else {
      "all its null values are NA"
    }
    sprintf("%s no p-value (%s), so %s could not stop, and the run drew all %s null values",
            if (one) "has" else "have", why, if (one) "it" else "they", fmt_count(ncol(x$null)))
  }
  if (few) {
    label <- if (length(name) > 1) paste0("`", name, "` ") else ""
    where <- vapply(seq_along(name), function(i) {
      if (no_p[i]) {
        paste0(if (length(name) > 1) label[i] else "the statistic ", unstoppable(i))
      } else if (is.na(stopped[i])) {
        paste0(label[i], "did not stop: ", not_phrase)
      } else {
        sprintf("%sstopped at null value %s, %s", label[i], fmt_count(stopped[i]), nth)
      }
    }, "")
    return(paste(where, collapse = "; "))
  }
  done <- !is.na(stopped)
  open <- !done & !no_p
  paste(c(
    if (any(done)) sprintf(
      "%s of the %s statistics stopped, at null values %s to %s, %s",
      fmt_count(sum(done)), fmt_count(length(name)), fmt_count(min(stopped[done])),
      fmt_count(max(stopped[done])), nth
    ),
    if (any(open)) sprintf("%s did not stop: %s", code_list(name[open]), not_phrase),
    if (any(no_p)) paste(code_list(name[no_p]), unstoppable(which(no_p)))
  ), collapse = "; ")
}

# The figures of every statistic as printed: observed, null mean (and sd), SES
# and the quantiles of the alternative, each row with the digits it needs to
# tell its observed value from its quantiles.
figures_table <- function(x, digits, with_sd) {
  q <- x$quantiles
  row_digits <- vapply(seq_along(x$observed), function(i) {
    distinguishing_digits(x$observed[[i]], q[i, ], digits)
  }, 0)
  tab <- data.frame(
    statistic = stat_column(x),
    observed = fmt(x$observed, row_digits),
    "null mean" = fmt(x$mean, row_digits),
    check.names = FALSE, stringsAsFactors = FALSE
  )
  if (with_sd) tab[["null sd"]] <- fmt(x$sd, row_digits)
  tab$SES <- fmt_ses(x$ses)
  for (j in seq_len(ncol(q))) tab[[colnames(q)[j]]] <- fmt(q[, j], row_digits)
  tab
}

# `n` of print() and summary(): how many statistics to show, Inf for all.
check_shown <- function(n, call = sys.call(-1)) {
  if (identical(n, Inf)) {
    return(n)
  }
  ok <- is.numeric(n) && !is.object(n) && length(n) == 1 && !is.na(n) &&
    n == trunc(n) && n >= 0
  if (!ok) {
    abort_arg(sprintf(
      "`n` must be a single whole number of 0 or more (0 shows no statistic, Inf all of them), not %s.",
      describe(n)
    ), call)
  }
  n
}

# The rows of the statistics shown: those of the smallest adjusted p-values
# first, the statistics that matter, and at most `n` of them.
shown_rows <- function(x, adjusted, n) {
  rows <- if (is.null(adjusted)) seq_along(x$p) else order(adjusted, x$p, na.last = TRUE)
  utils::head(rows, min(n, length(rows)))
}

# The test with the figures of the statistics `rows` alone, for the tables that
# show them: every per-statistic vector, matrix or data frame, also within the
# verdict on mixing.
test_rows <- function(x, rows) {
  k <- length(x$observed)
  take <- function(v) {
    if (is.data.frame(v) || is.matrix(v)) {
      if (NROW(v) == k) v[rows, , drop = FALSE] else v
    } else if (is.list(v)) {
      lapply(v, take)
    } else if (is.atomic(v) && length(v) == k && k > 1) {
      v[rows]
    } else {
      v
    }
  }
  fields <- setdiff(names(x), c("settings", "call", "alternative"))
  x[fields] <- lapply(unclass(x)[fields], take)
  x
}

# A table of the rows shown; none, cleanly, for `n = 0`.
print_rows <- function(tab, shown) {
  if (length(shown)) print(tab[shown, , drop = FALSE], row.names = FALSE, right = TRUE)
}

left_out_line <- function(x, shown) {
  more <- length(x$p) - length(shown)
  if (more == 0) {
    return("")
  }
  if (!length(shown)) {
    return(sprintf("The table of the %s is left out (n = 0): as.data.frame() gives it.\n",
                   if (more == 1) "statistic" else paste(fmt_count(more), "statistics")))
  }
  sprintf("... and %s more statistic%s, by adjusted p-value (as.data.frame() gives them all).\n",
          fmt_count(more), if (more == 1) "" else "s")
}

print_notes <- function(notes) {
  if (length(notes)) {
    cat("\n")
    for (note in notes) cat(strwrap(note, width = max(60, getOption("width") - 2)), sep = "\n")
  }
}

#' @rdname morvane_test
#' @export
summary.morvane_test <- function(object, p_adjust = NULL, n = 10, ...) {
  n <- check_shown(n)
  m <- if (is.null(object$mixing)) mixing_verdict(object) else object$mixing
  # The parallel construction's runs are independent given the hub: their ESS
  # is their number, and says nothing.
  parallel <- construction_is(object$settings, "from_hub")
  ess <- if (object$settings$sequential && !parallel) m$ess
  method <- p_adjust_method(object, p_adjust)
  object$settings$p_adjust <- method
  object$p_adjusted <- test_p_adjusted(object, p_adjust)
  structure(
    c(object, list(table = as.data.frame(object), ess = ess,
                   precision = monte_carlo_error(object, if (parallel) object$n_null else m$ess),
                   n_shown = n)),
    class = c("summary.morvane_test", class(object))
  )
}

#' @rdname morvane_test
#' @export
print.summary.morvane_test <- function(x, digits = 4, n = NULL, ...) {
  # A summary made before it kept its `n` shows the default.
  n <- if (is.null(n)) x[["n_shown"]] %||% 10 else check_shown(n)
  many <- length(x$p) > 1
  shown <- shown_rows(x, if (many) test_p_adjusted(x), n)
  cat(test_header(x), sep = "\n")
  cat("\n")
  if (length(shown)) {
    print_summary_tables(test_rows(x, shown), digits, seq_along(shown))
  }
  cat(left_out_line(x, shown))
  notes <- c(pairs_line(x), construction_notes(x, summary = TRUE), kept_fixed_line(x),
             if (many) adjust_line(x, p_adjust_method(x)), test_notes(x, ess = !is.null(x$ess)))
  verdict <- mixing_line(x)
  if (!is.null(verdict)) notes <- c(verdict, notes)
  print_notes(c(notes, algorithm_note(x)))
  invisible(x)
}

# The three tables of a summary, each of the rows `shown`: the figures; the
# counts, p-values and mixing; the Monte Carlo errors.
print_summary_tables <- function(x, digits, shown) {
  many <- length(x$p) > 1
  print_rows(figures_table(x, digits, with_sd = TRUE), shown)
  cat("\n")
  counts <- data.frame(
    statistic = stat_column(x),
    below = fmt_count(x$below), equal = fmt_count(x$equal), above = fmt_count(x$above),
    "p (less)" = fmt_p(x$p_less), "p (greater)" = fmt_p(x$p_greater),
    check.names = FALSE, stringsAsFactors = FALSE
  )
  if (x$alternative == "two.sided") counts[["p (two-sided)"]] <- fmt_p(x$p)
  if (many) counts[["p adjusted"]] <- fmt_p(test_p_adjusted(x))
  if (!is.null(x$ess)) counts$ESS <- fmt_count(round(x$ess))
  psrf <- x$mixing$psrf
  if (!is.null(psrf)) counts$PSRF <- fmt_psrf(psrf)
  print_rows(counts, shown)
  cat("\nbelow, equal, above: null values below, equal to and above the observed one.\n")
  if (!is.null(psrf)) {
    cat(paste(strwrap(paste(
      "PSRF: the upper limit of the potential scale reduction over the chains (coda's",
      "gelman.diag()); above 1.1 the chains disagree. Chains that all start at x make it",
      "weak evidence of mixing."
    ), width = max(60, getOption("width") - 2)), collapse = "\n"), "\n", sep = "")
  }
  cat("\n")
  pr <- x$precision
  err <- data.frame(
    statistic = stat_column(x),
    "se of p" = fmt_p(pr$se_p),
    "95% interval of p" = paste0(fmt_p(pr$p_low), " to ", fmt_p(pr$p_high)),
    "se of null mean" = fmt(pr$se_mean, 2),
    check.names = FALSE, stringsAsFactors = FALSE
  )
  print_rows(err, shown)
  cat(paste(strwrap(paste(
    "Monte Carlo errors from the effective sample size: how far another run of the test",
    "could land."
  ), width = max(60, getOption("width") - 2)), collapse = "\n"), "\n", sep = "")
}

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

# The two lines above a test's table: what was tested, against what.
test_header <- function(x) {
  s <- x$settings
  alt <- switch(x$alternative,
    two.sided = "Two-sided null-model test: is the observed value unusually high or low?",
    greater = "One-sided null-model test: is the observed value higher than by chance?",
    less = "One-sided null-model test: is the observed value lower than by chance?"
  )
  # The rows of a pairs test are named by their columns alone: the header says
  # which categories they count.
  what <- if (identical(s$builtin$kind, "pairs")) {
    sprintf("Statistic: %s, for each of the %s pairs of columns", s$statistic, fmt_count(length(x$observed)))
  }
  lines <- c(alt, what, paste0("Null model: ", null_model_line(s)), no_test_line(x))
  unlist(lapply(lines, strwrap, width = max(60, getOption("width") - 2), exdent = 2))
}

null_model_line <- function(s) {
  # Settings from before restrictions existed have none.
  kept <- restriction_text(s$fixed_cells %||% 0, s$row_strata %||% 0, s$col_strata %||% 0)
  if (!s$sequential) {
    what <- paste(c(sprintf("%ss shuffled", algorithm_facts[s$algorithm, "shuffles"]), kept),
                  collapse = "; ")
    chains <- if (s$chains > 1) sprintf(" in %d chains", s$chains) else ""
    return(sprintf("%s (%s), %s%s", s$algorithm, what,
                   null_matrices_phrase(s$nsim, "independent "), chains))
  }
  weights <- c("row", "column")[s$weights]
  opts <- c(
    swaps_phrase(s$algorithm, s$swaps, s$burnin, s$thin),
    if (length(weights)) sprintf("weighted %s pairs", paste(weights, collapse = " and ")),
    kept
  )
  chains <- if (s$chains > 1) {
    sprintf(" in %d chains of %s, each with", s$chains, size_list(s$chain_sizes))
  } else {
    ","
  }
  if (construction_is(s, "from_hub")) {
    return(sprintf(
      "%s (%s), %s null matrices, each %s steps from a hub %s steps before x (parallel construction, no burn-in needed)",
      s$algorithm, paste(opts, collapse = ", "), fmt_count(s$nsim), fmt_count(s$thin),
      fmt_count(s$thin)
    ))
  }
  if (construction_is(s, "path")) {
    return(sprintf(
      "%s (%s), %s on one path through x, thin %s: %s of them before x, %s after (serial construction, no burn-in needed; a step is one %s)",
      s$algorithm, paste(opts, collapse = ", "), null_matrices_phrase(s$nsim), fmt_count(s$thin),
      fmt_count(s$position), fmt_count(s$nsim - s$position), step_unit(s$algorithm)
    ))
  }
  sprintf(
    "%s (%s), %s%s burn-in %s, thin %s (forward chain from x; a step is one %s)",
    s$algorithm, paste(opts, collapse = ", "), null_matrices_phrase(s$nsim), chains,
    fmt_count(s$burnin), fmt_count(s$thin), step_unit(s$algorithm)
  )
}

# What the swaps of a chain were, as they ran (see swaps_run()).
swaps_phrase <- function(algorithm, swaps, burnin, thin) {
  if (swaps != "alternating" || thin > 1) {
    return(sprintf("swaps %s", swaps))
  }
  first <- first_direction(algorithm)
  if (swaps_run(algorithm, swaps, burnin, thin) != swaps) {
    return(sprintf(
      "%s swaps only, as \"alternating\" starts every interval with them and every interval was one step",
      first
    ))
  }
  sprintf(
    "swaps alternating in the burn-in, then %s only, as \"alternating\" starts every interval with them and `thin = 1` makes intervals of one step",
    first
  )
}

# "1 null matrix", "999 null matrices".
null_matrices_phrase <- function(n, kind = "") {
  sprintf("%s %snull %s", fmt_count(n), kind, if (n == 1) "matrix" else "matrices")
}

step_unit <- function(algorithm) algorithm_facts[algorithm, "unit"]

# "1 trade", "5,000 trades".
steps_phrase <- function(n, algorithm) {
  sprintf("%s %s%s", fmt_count(n), step_unit(algorithm), if (n == 1) "" else "s")
}

size_list <- function(sizes) {
  paste(fmt_count(unique(sizes)), collapse = " or ")
}

# Lines under the table for what the numbers alone do not say; `ess` tells
# whether the table shows effective sample sizes.
test_notes <- function(x, ess = FALSE) {
  notes <- character()
  for (i in which(is.na(x$observed))) {
    notes <- c(notes, sprintf(
      "The observed value of `%s` is %s: its p-values and SES are NA.",
      names(x$observed)[i], x$observed[[i]]
    ))
  }
  flat <- !is.na(x$no_spread) & x$no_spread & !is.na(x$ses)
  same <- flat & x$ses == 0
  if (any(same)) {
    notes <- c(notes, sprintf(
      "SES is 0 for %s: all null values are equal to the observed value, the null has no spread.",
      code_list(names(x$observed)[same])
    ))
  }
  for (i in which(flat & !same)) {
    notes <- c(notes, sprintf(
      "SES is %s for `%s`: all null values are equal (the null has no spread), and the observed value differs from them.",
      fmt_ses(x$ses[i]), names(x$observed)[i]
    ))
  }
  dropped <- x$n_na > 0 & x$n_null > 0
  for (i in which(dropped)) {
    notes <- c(notes, sprintf(
      "%d NA or NaN null values of `%s` were dropped; its figures use %d.",
      x$n_na[i], names(x$observed)[i], x$n_null[i]
    ))
  }
  for (i in which(x$n_null == 0)) {
    notes <- c(notes, sprintf(
      "All null values of `%s` are NA or NaN: its figures are NA.", names(x$observed)[i]
    ))
  }
  n_inf <- if (is.null(x$n_inf)) rep(0, length(x$observed)) else x$n_inf
  for (i in which(n_inf > 0)) {
    notes <- c(notes, infinite_note(x, i, ess))
  }
  obs_inf <- names(x$observed)[is.infinite(x$observed)]
  if (length(obs_inf)) {
    notes <- c(notes, sprintf(
      "The observed value of %s is infinite: it counts in the p-value, but has no SES.",
      code_list(obs_inf)
    ))
  }
  c(notes, ess_above_note(x), floor_note(x))
}

# An effective sample size above the number of null values is no error: the
# chain's neighbouring values are negatively correlated, so their mean varies
# less than that of as many independent values.
ess_above_note <- function(x) {
  ess <- x$mixing$ess
  above <- !is.na(ess) & round(ess) > x$settings$nsim
  if (is.null(ess) || !any(above)) {
    return(character())
  }
  sprintf(
    "An effective sample size above the number of null values (%s of %s for %s) means the null values are negatively correlated: each tends to lie on the other side of the mean from the one before, so they estimate the null mean better than as many independent draws would.",
    count_list(ess[above]), fmt_count(x$settings$nsim), code_list(names(ess)[above])
  )
}

# What the result of the algorithm itself means, said where the result is read.
algorithm_note <- function(x) {
  if (!algorithm_facts[x$settings$algorithm, "uniform"]) tswapcat_note
}

infinite_note <- function(x, i, ess) {
  v <- x$null[i, ]
  signs <- c("-Inf", "Inf")[c(any(v == -Inf, na.rm = TRUE), any(v == Inf, na.rm = TRUE))]
  n_finite <- x$n_null[i] - x$n_inf[i]
  uses <- if (ess) "null mean, sd, SES and ESS use" else "null mean, sd and SES use"
  sprintf(
    "%s of the %s null values of `%s` are %s: they count in the p-value and the quantiles, while the %s %s.",
    fmt_count(x$n_inf[i]), fmt_count(x$n_null[i]), names(x$observed)[i],
    paste(signs, collapse = " or "), uses,
    if (n_finite > 0) sprintf("only the %s finite ones", fmt_count(n_finite)) else "none, as none is finite"
  )
}

floor_note <- function(x) {
  at_floor <- !is.na(x$p) & x$p <= p_floor(x$n_null, x$alternative) * (1 + 1e-9)
  if (!any(at_floor)) {
    return(character())
  }
  n <- unique(x$n_null[at_floor])
  sprintf(
    "p = %s for %s is the smallest p-value the test can give with %s null value%s (%s / (%s + 1)%s); more null matrices can give a smaller one.",
    paste(unique(fmt_p(x$p[at_floor])), collapse = ", "),
    code_list(names(x$observed)[at_floor]),
    paste(fmt_count(n), collapse = " or "), if (identical(as.double(n), 1)) "" else "s",
    if (x$alternative == "two.sided") "2" else "1",
    paste(fmt_count(n), collapse = " or "),
    if (x$alternative == "two.sided") ", two-sided" else ""
  )
}

# Statistic names, left-aligned in a column that print() right-aligns.
stat_column <- function(x) {
  nm <- names(x$observed)
  formatC(nm, width = -max(nchar(c(nm, "statistic"))))
}
