#' A paragraph for the methods section of a paper
#'
#' `methods_text()` writes one paragraph that describes a test made by
#' [null_test()]: the statistic, the number of null matrices, the algorithm
#' and what it keeps of the observed matrix, the steps between null matrices
#' in the algorithm's own unit (a trade, a swap attempt, a retried swap), how
#' the null values were drawn (a serial path, a forward chain with its
#' burn-in, parallel chains, early stopping), the cells and strata the null
#' model kept in place, the verdict on mixing, the p-value and its adjustment
#' for many statistics, with the references of the algorithm and the
#' construction. Edit it to taste; the figures are those of the run.
#'
#' @param test A test made by [null_test()].
#' @param statistic How the paragraph names the statistic ("We compared the
#'   observed ..."); by default its name in the test, or "values of 27
#'   statistics" when there are several.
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
#' Holm, S. (1979). A simple sequentially rejective multiple test procedure.
#' *Scandinavian Journal of Statistics* 6, 65-70.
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
methods_text <- function(test, statistic = NULL) {
  if (!inherits(test, "morvane_test")) {
    abort_arg(sprintf("`test` must be a test made by null_test(), not %s.", describe(test)))
  }
  if (!is.null(statistic) && !(is.character(statistic) && length(statistic) == 1 && !is.na(statistic))) {
    abort_arg(sprintf("`statistic` must be one string, not %s.", describe(statistic)))
  }
  s <- test$settings
  facts <- algorithm_facts[s$algorithm, ]
  several <- length(test$observed) > 1
  if (is.null(statistic)) {
    statistic <- if (several) {
      sprintf("values of %s statistics", fmt_count(length(test$observed)))
    } else {
      names(test$observed)
    }
  }
  if (isTRUE(test$frozen)) {
    # There is no test to describe, and a paragraph pasted into a paper must not
    # read as one.
    return(structure(no_test_line(test), class = "morvane_text"))
  }
  text <- paste(c(
    sprintf(
      "We compared the observed %s with %s drawn by %s (%s), which keep %s%s%s.",
      statistic, null_matrices_phrase(s$nsim), facts$moves, facts$cite, facts$keeps,
      restriction_phrase(s), construction_phrase(s)
    ),
    mixing_sentence(test),
    p_sentence(test)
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

# The cells and strata that every null matrix kept in place; none when the
# settings have none (a test made before restrictions existed has no field).
restriction_phrase <- function(s) {
  n <- function(v) if (is.null(v) || is.na(v[1])) 0 else v[1]
  parts <- c(
    if (n(s$fixed_cells) > 0) sprintf("%s cells held fixed", fmt_count(n(s$fixed_cells))),
    if (n(s$row_strata) > 0) sprintf("rows exchanged only within %s strata", fmt_count(n(s$row_strata))),
    if (n(s$col_strata) > 0) sprintf("columns exchanged only within %s strata", fmt_count(n(s$col_strata)))
  )
  if (!length(parts)) "" else paste0(", with ", paste(parts, collapse = " and "))
}

construction_phrase <- function(s) {
  steps <- steps_phrase(s$thin, s$algorithm)
  early <- if (!is.null(s$early_stop) && length(s$early_stop) && !is.na(s$early_stop[1])) {
    stopped <- s$stopped[!is.na(s$stopped)]
    if (length(stopped)) {
      sprintf(
        "; sampling stopped early once %s null values were at least as extreme as the observed one (Besag & Clifford 1991), after %s null values",
        fmt_count(s$early_stop), paste(fmt_count(unique(stopped)), collapse = " or ")
      )
    } else {
      # Asked for, but never reached: the run drew every null matrix.
      sprintf(
        "; sampling would have stopped once %s null values were at least as extreme as the observed one (Besag & Clifford 1991), which did not happen in the %s drawn",
        fmt_count(s$early_stop), fmt_count(s$nsim)
      )
    }
  } else {
    ""
  }
  switch(s$construction,
    independent = "; every null matrix was drawn afresh from the observed one",
    serial = paste0(sprintf(
      ", %s apart, on one path through the observed matrix (Besag & Clifford 1989), %s of them before it and %s after",
      steps, fmt_count(s$position), fmt_count(s$nsim - s$position)
    ), early),
    parallel = paste0(sprintf(
      ", each %s from a common matrix reached from the observed one by the reversed chain (the parallel construction of Besag & Clifford 1989)",
      steps
    ), early),
    forward = paste0(sprintf(
      ", %s apart, on %s from the observed matrix after a burn-in of %s",
      steps, if (s$chains > 1) sprintf("%d forward chains", s$chains) else "a forward chain",
      steps_phrase(s$burnin, s$algorithm)
    ), early),
    sprintf(" (%s construction)", s$construction)
  )
}

mixing_sentence <- function(test) {
  ess <- test$mixing$ess
  if (!test$settings$sequential || is.null(ess) || all(is.na(ess))) {
    return(character())
  }
  sprintf(
    "The effective sample size of the null values (the smaller of coda's spectral estimate and Geyer's initial monotone sequence estimate) was %s of %s%s%s.",
    if (length(ess) == 1) fmt_count(round(ess)) else sprintf("%s to %s", fmt_count(round(min(ess, na.rm = TRUE))), fmt_count(round(max(ess, na.rm = TRUE)))),
    fmt_count(test$settings$nsim),
    if (any(test$mixing$low, na.rm = TRUE)) ", too low for a reliable test" else "",
    if (any(test$mixing$unsettled, na.rm = TRUE)) sprintf(
      ", and the chains disagreed (potential scale reduction above %s)", format(psrf_limit)
    ) else ""
  )
}

p_sentence <- function(test) {
  side <- switch(test$alternative, two.sided = "two-sided", greater = "one-sided (greater)",
                 less = "one-sided (less)")
  base <- sprintf(
    "The %s p-value counts the observed matrix as one of the possible outcomes, (count + 1) / (n + 1).",
    side
  )
  if (length(test$p) < 2) {
    return(base)
  }
  method <- p_adjust_method(test)
  c(base, sprintf(
    "The p-values of %s were adjusted for their number by %s (R's p.adjust, method \"%s\"); the smallest adjusted p-value possible was %s.",
    tested_phrase(test),
    if (method == "holm") "Holm's method, Holm 1979" else "this method",
    method, fmt_p(adjusted_floor(test, method))
  ))
}
