# p-values of many statistics at once, adjusted for their number.

# A `p_adjust` argument: one of stats::p.adjust.methods.
check_p_adjust <- function(value, call = sys.call(-1)) {
  check_choice(value, stats::p.adjust.methods, "p_adjust", call)
}

# The p-values adjusted by `method`, NA where the raw one is.
adjusted_p <- function(p, method) {
  stats::setNames(stats::p.adjust(p, method), names(p))
}

# The smallest adjusted p-value the test could give: every raw p-value at the
# floor of its null values.
adjusted_floor <- function(x, method) {
  floors <- p_floor(x$n_null[!is.na(x$p)], x$alternative)
  if (!length(floors)) {
    return(NA_real_)
  }
  min(stats::p.adjust(rep(min(floors), length(floors)), method))
}

# The adjusted p-values of a test, by its own method or by `method`.
test_p_adjusted <- function(x, method = NULL) {
  if (is.null(method)) {
    if (!is.null(x$p_adjusted)) return(x$p_adjusted)
    method <- p_adjust_method(x)
  }
  adjusted_p(x$p, method)
}

# The method of a test's adjusted p-values: the caller's, or the run's.
p_adjust_method <- function(x, method = NULL, call = sys.call(-1)) {
  if (!is.null(method)) return(check_p_adjust(method, call))
  if (is.null(x$settings$p_adjust)) "holm" else x$settings$p_adjust
}

adjust_line <- function(x, method) {
  m <- length(x$p)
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
    "p adjusted: the p-values of the %s statistics adjusted for their number by %s (p_adjust = \"%s\"); with %s null values the smallest it can give is %s.",
    fmt_count(m), how, method, paste(fmt_count(unique(x$n_null)), collapse = " or "),
    fmt_p(floor)
  )
}
