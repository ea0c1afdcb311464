# p-values of many statistics at once, adjusted for their number.

# A `p_adjust` argument: one of stats::p.adjust.methods.
check_p_adjust <- function(value, call = sys.call(-1)) {
  check_choice(value, stats::p.adjust.methods, "p_adjust", call)
}

# The statistics that can be tested: those with a p-value whose null values do
# not all equal the observed one. A statistic the null model keeps at its
# observed value has p = 1 whatever the data, so it can never be rejected, and
# counting it among the tests would only make the others' adjusted p-values
# larger (Tarone 1990).
testable <- function(x) {
  !is.na(x$p) & !(x$n_null > 0 & x$equal == x$n_null)
}

# The p-values adjusted by `method` over the statistics that can be tested
# (`tested`); the others keep their raw p-value: 1, or NA.
adjusted_p <- function(p, method, tested = !is.na(p)) {
  out <- p
  out[tested] <- stats::p.adjust(p[tested], method)
  stats::setNames(out, names(p))
}

# The smallest adjusted p-value the test could give: every raw p-value of the
# statistics that can be tested at the floor of its null values.
adjusted_floor <- function(x, method, n = x$n_null[testable(x)]) {
  if (!length(n)) {
    return(NA_real_)
  }
  floors <- p_floor(n, x$alternative)
  min(stats::p.adjust(rep(min(floors), length(floors)), method))
}

# About how many null values every tested statistic would need for the smallest
# adjusted p-value to reach `level`: NA when it already does, or cannot.
null_values_for <- function(x, method, level = 0.05) {
  m <- sum(testable(x))
  at <- function(n) adjusted_floor(x, method, rep(n, m))
  if (m == 0 || at(max(x$n_null)) <= level || at(.Machine$integer.max) > level) {
    return(NA_real_)
  }
  lo <- max(x$n_null)
  hi <- .Machine$integer.max
  while (hi - lo > 1) {
    mid <- floor((lo + hi) / 2)
    if (at(mid) <= level) hi <- mid else lo <- mid
  }
  hi
}

# The adjusted p-values of a test, by its own method or by `method`.
test_p_adjusted <- function(x, method = NULL) {
  if (is.null(method)) {
    if (!is.null(x$p_adjusted)) return(x$p_adjusted)
    method <- p_adjust_method(x)
  }
  adjusted_p(x$p, method, testable(x))
}

# The method of a test's adjusted p-values: the caller's, or the run's.
p_adjust_method <- function(x, method = NULL, call = sys.call(-1)) {
  if (!is.null(method)) return(check_p_adjust(method, call))
  if (is.null(x$settings$p_adjust)) "holm" else x$settings$p_adjust
}

adjust_line <- function(x, method) {
  tested <- testable(x)
  floor <- adjusted_floor(x, method)
  how <- switch(method,
    holm = "Holm's method, which needs no assumption about how the statistics depend on each other",
    hochberg = "Hochberg's method",
    hommel = "Hommel's method",
    bonferroni = "Bonferroni's method",
    BH = "the false discovery rate of Benjamini and Hochberg",
    BY = "the false discovery rate of Benjamini and Yekutieli",
    fdr = "the false discovery rate of Benjamini and Hochberg",
    none = "no adjustment"
  )
  sprintf(
    "p adjusted: the p-values of %s adjusted for their number by %s (p_adjust = \"%s\")%s%s",
    tested_phrase(x, pairs = identical(x$settings$builtin$kind, "pairs")), how, method,
    if (any(tested)) {
      sprintf("; with %s null values the smallest it can give is %s",
              paste(fmt_count(unique(x$n_null[tested])), collapse = " or "), fmt_p(floor))
    } else "",
    more_null_values_phrase(x, method)
  )
}

# "the 253 of 435 statistics that can be tested (182 kept their observed value
# in every null matrix)", or "the 8 statistics"; species pairs for `pairs`.
tested_phrase <- function(x, pairs = FALSE) {
  tested <- testable(x)
  m <- length(x$p)
  what <- if (pairs) "species pairs" else "statistics"
  if (all(tested)) {
    return(sprintf("the %s %s", fmt_count(m), what))
  }
  kept <- sum(!is.na(x$p) & !tested)
  missing <- sum(is.na(x$p))
  sprintf("the %s of %s %s that can be tested (%s)", fmt_count(sum(tested)), fmt_count(m), what,
          paste(c(
            if (kept) sprintf("%s kept %s observed value in every null matrix", fmt_count(kept),
                              if (kept == 1) "its" else "their"),
            if (missing) sprintf("%s %s no p-value", fmt_count(missing), if (missing == 1) "has" else "have")
          ), collapse = " and "))
}

# When the smallest adjusted p-value is above 0.05: the null values that would
# bring it there.
more_null_values_phrase <- function(x, method) {
  n <- null_values_for(x, method)
  if (is.na(n)) {
    return(".")
  }
  sprintf(", above 0.05: about %s null values (nsim = %s or more) would bring it to 0.05.",
          fmt_count(n), format(n, scientific = FALSE))
}
