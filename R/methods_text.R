#' A paragraph for the methods section of a paper
#'
#' `methods_text()` writes one paragraph that describes a test made by
#' [null_test()]: the statistic, the number of null matrices, the algorithm
#' and what it keeps of the observed matrix, the steps between null matrices
#' in the algorithm's own unit (a trade, a swap attempt, a retried swap), the
#' direction of its steps and the weights of its pairs, the cells and strata
#' the null model kept in place, how the null values were drawn (a serial
#' path, a forward chain with its burn-in, the parallel construction, early
#' stopping), the verdict on mixing, what the chain can reach, the formula of
#' the p-value the run used and its adjustment for many statistics, with the
#' references of the algorithm, the construction and the adjustment. Edit it
#' to taste; the figures are those of the run.
#'
#' @param test A test made by [null_test()].
#' @param statistic How the paragraph names the statistic ("We compared the
#'   observed ..."); by default its name in the test (a built-in statistic's
#'   with its categories), "values of 27 statistics" when there are several,
#'   or the pairs of [stat_pairs()].
#' @param provenance `TRUE` to end with the versions and the generator that
#'   made the test (see [reproduce_test()]).
#' @return The paragraph, a character string of class `"morvane_text"`,
#'   which prints wrapped to the console's width; `cat()` or `writeLines()`
#'   give it on one line, as a paper's text wants it.
#' @references
#' Besag, J. and Clifford, P. (1989). Generalized Monte Carlo significance
#' tests. *Biometrika* 76, 633-642.
#'
#' Besag, J. and Clifford, P. (1991). Sequential Monte Carlo p-values.
#' *Biometrika* 78, 301-304.
#'
#' Benjamini, Y. and Hochberg, Y. (1995). Controlling the false discovery
#' rate: a practical and powerful approach to multiple testing. *Journal of
#' the Royal Statistical Society B* 57, 289-300.
#'
#' Benjamini, Y. and Yekutieli, D. (2001). The control of the false discovery
#' rate in multiple testing under dependency. *Annals of Statistics* 29,
#' 1165-1188.
#'
#' Hochberg, Y. (1988). A sharper Bonferroni procedure for multiple tests of
#' significance. *Biometrika* 75, 800-802.
#'
#' Holm, S. (1979). A simple sequentially rejective multiple test procedure.
#' *Scandinavian Journal of Statistics* 6, 65-70.
#'
#' Hommel, G. (1988). A stagewise rejective multiple test procedure based on
#' a modified Bonferroni test. *Biometrika* 75, 383-386.
#' @seealso [null_test()], whose help gives the full references.
#' @export
#' @examples
#' x <- matrix(c(1, 0, 1, 0, 1,
#'               0, 1, 0, 1, 1,
#'               1, 1, 0, 0, 0,
#'               0, 0, 1, 1, 1), nrow = 4, byrow = TRUE)
#' set.seed(1)
#' test <- null_test(x, stat_cscore(), nsim = 99, thin = 20)
#' methods_text(test)
methods_text <- function(test, statistic = NULL, provenance = FALSE) {
  if (!inherits(test, "morvane_test")) {
    abort_arg(sprintf("`test` must be a test made by null_test(), not %s.", describe(test)))
  }
  if (!is.null(statistic) && !(is.character(statistic) && length(statistic) == 1 && !is.na(statistic))) {
    abort_arg(sprintf("`statistic` must be one string, not %s.", describe(statistic)))
  }
  if (isTRUE(test$frozen)) {
    # There is no test to describe, and a paragraph pasted into a paper must not
    # read as one.
    return(structure(no_test_line(test), class = "morvane_text"))
  }
  s <- test$settings
  facts <- algorithm_row(s$algorithm)
  text <- paste(c(
    sprintf("We compared the observed %s with %s drawn by %s (%s)%s, which keep %s.",
            statistic %||% statistic_phrase(test), drawn_phrase(s), facts$moves,
            facts$cite, steps_detail(s), facts$keeps),
    restriction_sentence(s),
    construction_sentence(s),
    early_stop_sentence(test),
    decide_sentence(test),
    thin_sentence(test),
    mixing_sentence(test),
    reach_sentence(s),
    bias_sentence(s),
    p_sentence(test),
    adjust_sentence(test),
    if (isTRUE(provenance)) provenance_sentence(test$provenance)
  ), collapse = " ")
  structure(text, class = "morvane_text")
}

#' @rdname methods_text
#' @param x The paragraph methods_text() returned.
#' @param ... Ignored.
#' @export
print.morvane_text <- function(x, ...) {
  cat(strwrap(x, width = max(60, getOption("width") - 2)), sep = "\n")
  invisible(x)
}

# How the paragraph names what was tested: the statistic, or the pairs of
# columns of stat_pairs() with the categories they count.
statistic_phrase <- function(test) {
  b <- test$settings$builtin
  n <- length(test$observed)
  if (identical(b$kind, "pairs")) {
    what <- if (identical(b$a, b$b)) {
      sprintf("both species of a pair hold %s", category_phrase(b$a))
    } else {
      sprintf("one species of a pair holds %s and the other %s", category_phrase(b$a), category_phrase(b$b))
    }
    return(sprintf("number of sites (rows) in which %s, for each of the %s species pairs (pairs of columns),",
                   what, fmt_count(n)))
  }
  if (n > 1) sprintf("values of %s statistics", fmt_count(n)) else names(test$observed)
}

# A run that may stop early drew up to what was asked, not what it stopped at.
drawn_phrase <- function(s) {
  if ((is.null(s$early_stop) || !length(s$early_stop) || is.na(s$early_stop[1])) && is.null(s$decide)) {
    return(null_matrices_phrase(s$nsim))
  }
  sprintf("up to %s", null_matrices_phrase(s$nsim_asked %||% s$nsim))
}

# The direction of the steps and the weights of their pairs: a chain that draws
# only neighbouring rows is not the plain one.
steps_detail <- function(s) {
  if (!s$sequential) {
    return("")
  }
  swaps <- swaps_run(s$algorithm, s$swaps, s$burnin, s$thin)
  direction <- if (algorithm_fact(s$algorithm, "trades")) {
    switch(swaps, vertical = "between pairs of rows", horizontal = "between pairs of columns",
           alternating = "alternately between pairs of rows and pairs of columns")
  } else {
    switch(swaps, vertical = "exchanging values within columns",
           horizontal = "exchanging values within rows",
           alternating = "alternately within columns and within rows")
  }
  weights <- c("rows", "columns")[s$weights %||% c(FALSE, FALSE)]
  paste0(", ", direction, if (length(weights)) sprintf(
    ", the pairs of %s drawn with probabilities proportional to given weights",
    paste(weights, collapse = " and of ")
  ) else "")
}

# The cells and strata that every null matrix kept in place; none when the
# settings have none (a test made before restrictions existed has no field).
restriction_sentence <- function(s) {
  n <- function(v) if (is.null(v) || is.na(v[1])) 0 else v[1]
  parts <- c(
    if (n(s$fixed_cells) > 0) sprintf("kept %s of the observed matrix's cells where they were",
                                      fmt_count(n(s$fixed_cells))),
    if (n(s$row_strata) > 0) sprintf("exchanged values between rows only within %s strata of rows",
                                     fmt_count(n(s$row_strata))),
    if (n(s$col_strata) > 0) sprintf("exchanged values between columns only within %s strata of columns",
                                     fmt_count(n(s$col_strata)))
  )
  if (length(parts)) sprintf("Every null matrix %s.", paste(parts, collapse = " and "))
}

early_stop_sentence <- function(test) {
  s <- test$settings
  h <- s$early_stop
  if (is.null(h) || !length(h) || is.na(h[1])) {
    return(NULL)
  }
  stopped <- s$stopped[!is.na(s$stopped)]
  rule <- sprintf("once %s null values were at least as extreme as the observed one (Besag & Clifford 1991)",
                  fmt_count(h))
  if (!length(stopped)) {
    # Asked for, but never reached: the run drew every null matrix.
    return(sprintf("Sampling would have stopped %s, which did not happen in the %s drawn.",
                   rule, fmt_count(s$nsim)))
  }
  sprintf("Sampling stopped %s, after %s null values%s.",
          rule, paste(fmt_count(sort(unique(stopped))), collapse = " or "),
          if (length(stopped) < length(s$stopped)) {
            sprintf(" for %s of the %s statistics", fmt_count(length(stopped)), fmt_count(length(s$stopped)))
          } else "")
}

decide_sentence <- function(test) {
  s <- test$settings
  if (is.null(s$decide)) {
    return(NULL)
  }
  two <- test$alternative == "two.sided"
  rule <- sprintf(
    "Sampling stopped as soon as the decision at level %s was settled either way, each null value a bet on whether it was at least as extreme as the observed one (Fischer & Ramdas 2024), with a chance of at most %s that %s differs from that of infinitely many null matrices (the resampling risk; Gandy 2009)%s.",
    fmt_plain(s$decide), fmt_plain(s$risk),
    if (length(test$decision) > 1) "the decision of each statistic, not adjusted for their number," else "the decision",
    if (two) sprintf(", each tail at level %s and risk %s", fmt_plain(s$decide / 2), fmt_plain(s$risk / 2)) else ""
  )
  one <- test$decision[[1]]
  told <- if (length(test$decision) > 1) {
    sprintf("Of the %s statistics, %s.", fmt_count(length(test$decision)), decision_counts(test$decision))
  } else if (is.na(one)) {
    "The statistic had no decision: its observed value is NA."
  } else if (one == "undecided") {
    sprintf("The statistic was undecided when the budget of %s ran out.", fmt_count(s$nsim_asked))
  } else {
    sprintf("The statistic was %s after %s null values.", one, fmt_count(s$decided[[1]]))
  }
  paste(rule, told)
}

# A forward chain below the default thin compares strongly correlated values
# with an independent x: the reader must know.
thin_sentence <- function(test) {
  if (!isTRUE(test$mixing$thin_below)) {
    return(NULL)
  }
  sprintf(
    "The thinning of %s was below the default of %s for this matrix, so consecutive null values were strongly correlated and the p-values may be too small.",
    steps_phrase(test$settings$thin, test$settings$algorithm), fmt_count(test$mixing$default_thin)
  )
}

mixing_sentence <- function(test) {
  m <- test$mixing
  ess <- m$ess
  if (!test$settings$sequential || is.null(ess) || all(is.na(ess)) ||
      !construction_is(test$settings, "judged_by_ess")) {
    return(character())
  }
  range <- if (length(ess) == 1) {
    fmt_count(round(ess))
  } else {
    sprintf("%s to %s", fmt_count(round(min(ess, na.rm = TRUE))), fmt_count(round(max(ess, na.rm = TRUE))))
  }
  low <- which(m$low %in% TRUE)
  sprintf(
    "The effective sample size of the null values (the smaller of coda's spectral estimate and Geyer's initial monotone sequence estimate) was %s of %s%s%s.",
    range, fmt_count(test$settings$nsim),
    if (!length(low)) "" else if (length(ess) == 1) ", too low for a reliable test" else sprintf(
      "; it was too low for a reliable test for %s (%s)",
      if (length(low) <= 6) code_list(names(ess)[low]) else sprintf("%s of the statistics", fmt_count(length(low))),
      count_list(ess[low])
    ),
    if (any(m$unsettled, na.rm = TRUE)) sprintf(
      ", and the chains disagreed (potential scale reduction above %s)", format(psrf_limit)
    ) else ""
  )
}

# The steps of the swap family deal only checkerboards, curvecat's only within
# each pair of categories, and fixed cells, strata and weights of 0 can part the
# matrices with the same counts: the chain may reach only some of them, and the
# test is exact for those it reaches.
reach_sentence <- function(s) {
  if (!s$sequential) {
    return(NULL)
  }
  why <- c(
    if ((s$categories %||% 2) > 2) "three or more categories",
    if ((s$fixed_cells %||% 0) > 0) "fixed cells",
    if ((s$row_strata %||% 0) > 0 || (s$col_strata %||% 0) > 0) "strata",
    if (any(s$weights %||% FALSE)) "weights"
  )
  if (!length(why)) {
    return(NULL)
  }
  sprintf(
    "With %s, the chain may not reach every matrix with these counts; the null distribution is that of the matrices it reaches from the observed one, on which the test is exact.",
    and_list(why)
  )
}

bias_sentence <- function(s) {
  if (!algorithm_fact(s$algorithm, "uniform")) {
    "The retried swaps do not visit every matrix equally often: they favour matrices with more checkerboards (Miklos & Podani 2004), so the p-value is approximate."
  }
}

# The formula of the p-value the run used.
p_sentence <- function(test) {
  formula <- switch(test$alternative,
    two.sided = "twice the smaller of the two one-sided p-values (count + 1) / (n + 1), and at most 1",
    "(count + 1) / (n + 1)"
  )
  side <- switch(test$alternative, two.sided = "two-sided", greater = "one-sided (greater)",
                 less = "one-sided (less)")
  stopped <- test$settings$stopped
  early <- if (any(!is.na(stopped))) sprintf(
    " For %s, each one-sided p-value was instead h / L, with h = %s and L the null values drawn when the h-th at least as extreme one came (Besag & Clifford 1991).",
    if (length(stopped) == 1) "the statistic, which stopped early," else if (all(!is.na(stopped))) {
      "the statistics, which stopped early,"
    } else {
      sprintf("the %s statistics that stopped early", fmt_count(sum(!is.na(stopped))))
    },
    fmt_count(test$settings$early_stop)
  ) else ""
  sprintf(
    "The %s p-value was %s, where n is the number of null values and count the number at least as extreme as the observed value, which counts the observed matrix as one of the possible outcomes.%s",
    side, formula, early
  )
}

# The adjustment for many statistics, with its reference, over those that
# could be tested.
adjust_sentence <- function(test) {
  if (length(test$p) < 2) {
    return(NULL)
  }
  method <- p_adjust_method(test)
  how <- switch(method,
    holm = "Holm's method (Holm 1979)",
    hochberg = "Hochberg's method (Hochberg 1988)",
    hommel = "Hommel's method (Hommel 1988)",
    bonferroni = "Bonferroni's method",
    BH = , fdr = "the false discovery rate of Benjamini & Hochberg (1995)",
    BY = "the false discovery rate of Benjamini & Yekutieli (2001)",
    none = NULL
  )
  if (is.null(how)) {
    return("The p-values were not adjusted for their number.")
  }
  sprintf(
    "The p-values of %s were adjusted for their number by %s, with R's p.adjust (method \"%s\"); the smallest adjusted p-value possible was %s.",
    tested_phrase(test, pairs = identical(test$settings$builtin$kind, "pairs")), how, method,
    fmt_p(adjusted_floor(test, method))
  )
}

and_list <- function(v) {
  if (length(v) < 2) v else paste(paste(v[-length(v)], collapse = ", "), "and", v[length(v)])
}
