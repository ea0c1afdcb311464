# What print() and summary() show of a test: the header naming the test and its
# null model, the tables of the statistics shown, and the notes under them.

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
  if (!is.null(part$decision)) tab$decision <- part$decision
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

# Statistic names, left-aligned in a column that print() right-aligns.
stat_column <- function(x) {
  nm <- names(x$observed)
  formatC(nm, width = -max(nchar(c(nm, "statistic"))))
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
  m <- test_mixing(object)
  parallel <- construction_is(object$settings, "from_hub")
  ess <- test_ess(object)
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
  print_notes(c(notes, algorithm_note(x), provenance_line(x$provenance)))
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
