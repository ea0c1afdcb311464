# A test and a burn-in trace as tibbles, in the shape broom gives other models:
# tidy() a row per statistic (or per point of a curve), glance() a row per test.

#' @importFrom generics tidy
#' @export
generics::tidy

#' @importFrom generics glance
#' @export
generics::glance

#' Tidy the results of a test or a burn-in trace
#'
#' `tidy()` gives a test made by [null_test()] as a [tibble][tibble::tibble()]
#' of one row per statistic, with broom's names where they fit, and
#' `glance()` the test itself as a tibble of one row: how its null model was
#' run and whether its chains mixed. `tidy()` of a [burnin_trace()] gives its
#' curves in long form. The figures are those of
#' [as.data.frame()][morvane_test], under other names; neither broom nor
#' generics need to be attached.
#'
#' @param x A test made by [null_test()], or for `tidy()` a trace made by
#'   [burnin_trace()].
#' @param p_adjust The method of `p.adjusted`, one of
#'   [p.adjust.methods][stats::p.adjust]; the test's own by default.
#' @param ... Not used.
#'
#' @return `tidy()` of a test: a tibble with one row per statistic and the
#'   columns
#'   \describe{
#'     \item{`term`}{the statistic's name;}
#'     \item{`<what>_a`, `<what>_b`}{for a test of every pair of columns
#'       ([stat_pairs()]), the two columns of the pair (`species_a` and
#'       `species_b` unless the dimnames of `x` name the columns otherwise);}
#'     \item{`estimate`}{the observed value;}
#'     \item{`null_mean`, `null_sd`, `ses`}{the mean and standard deviation of
#'       the null values and the standardised effect size;}
#'     \item{`conf.low`, `conf.high`}{the null quantiles beyond which the
#'       alternative's tails lie: 2.5% and 97.5% for a two-sided test, `-Inf`
#'       and 95% for `"greater"`, 5% and `Inf` for `"less"`;}
#'     \item{`p.value`, `p.adjusted`}{the p-value of the alternative and the
#'       p-value adjusted for the number of statistics;}
#'     \item{`n_null`}{the number of null values used;}
#'     \item{`ess`}{the effective sample size, for a test whose null values
#'       form chains (the serial and the forward construction);}
#'     \item{`decision`, `p_anytime`, `e_value`}{for a test run with `decide`,
#'       the decision and the anytime-valid p-value and e-value of each
#'       statistic;}
#'     \item{`method`, `alternative`}{the null model and its construction, in
#'       words, and the alternative.}
#'   }
#'
#'   `glance()`: a tibble of one row with `algorithm`, `construction`
#'   (`"serial"`, `"forward"`, `"parallel"`, or `"independent"` for [c0cat()]
#'   and [r0cat()]), `statistics` (their number), `nsim` (the null values
#'   drawn) and `nsim_asked`, `burnin`, `thin`, `chains`, the restriction
#'   (`fixed_cells`, `row_strata`, `col_strata`: the number of fixed cells
#'   and of strata, 0 when none), `min_ess` (the smallest effective sample
#'   size), `mixing` (the verdict on mixing: `"good"`, or one or more of
#'   `"thin below default"`, `"cannot be judged"`, `"too slow"` and `"chains
#'   disagree"`, as [summary()][morvane_test] explains them), `alternative`
#'   and `p_adjust`. `min_ess` and `mixing` are `NA` for a construction whose
#'   values form no chain.
#'
#'   `tidy()` of a burn-in trace: a tibble with one row per curve and
#'   recorded step, and the columns `curve` (`"changed"`, the fraction of
#'   cells that differ from `x`, or the statistic's name), `step`, `value`,
#'   and the curve's `level`, `band` and `settled` (see [burnin_trace()]).
#' @seealso [as.data.frame()][morvane_test], which has every figure of a
#'   test; [autoplot()][autoplot.morvane_test] for their figures.
#' @export
#' @examples
#' data(dune, package = "vegan")
#' set.seed(1)
#' test <- null_test(dune, stat_cscore(0), nsim = 99, algorithm = "c0cat")
#' tidy(test)
#' glance(test)
#'
#' # A row per pair of species, the most segregated first.
#' set.seed(1)
#' pairs <- null_test(dune[, 1:8] > 0, stat_pairs(TRUE), nsim = 99, algorithm = "c0cat")
#' td <- tidy(pairs)
#' head(td[order(td$ses), c("species_a", "species_b", "ses", "p.value", "p.adjusted")])
#'
#' set.seed(1)
#' trace <- burnin_trace(dune, steps = 2000)
#' tidy(trace)
tidy.morvane_test <- function(x, p_adjust = NULL, ...) {
  df <- as.data.frame(x, p_adjust = p_adjust)
  bounds <- tail_bounds(x)
  pair_cols <- if (is_pairs_test(x)) paste0(x$settings$columns$what, c("_a", "_b"))
  cols <- c(
    list(term = df$statistic),
    df[pair_cols],
    list(estimate = df$observed, null_mean = df$null_mean, null_sd = df$null_sd,
         ses = df$ses, conf.low = bounds$low, conf.high = bounds$high, p.value = df$p,
         p.adjusted = df$p_adjusted, n_null = df$n_null),
    if (!is.null(test_ess(x))) list(ess = unname(test_ess(x))),
    df[intersect(c("decision", "p_anytime", "e_value"), names(df))],
    list(method = rep(test_method(x$settings), nrow(df)), alternative = df$alternative)
  )
  tibble::as_tibble(cols)
}

# The null quantiles that bound the tails of the alternative, one of each per
# statistic; a one-sided test's other side has no bound.
tail_bounds <- function(x) {
  q <- x$quantiles
  level <- as.numeric(sub("%", "", colnames(q), fixed = TRUE))
  none <- rep(Inf, nrow(q))
  list(low = if (any(level < 50)) unname(q[, level < 50]) else -none,
       high = if (any(level > 50)) unname(q[, level > 50]) else none)
}

# The null model of a test's settings, in a few words.
test_method <- function(s) {
  how <- switch(construction_of(s),
    serial = "a serial path through x",
    forward = if (s$chains > 1) sprintf("%d forward chains from x", s$chains) else "a forward chain from x",
    parallel = "parallel runs from a hub",
    independent = "independent draws"
  )
  sprintf("Null-model test: %s, %s", s$algorithm, how)
}

#' @rdname tidy.morvane_test
#' @export
glance.morvane_test <- function(x, ...) {
  s <- x$settings
  ess <- test_ess(x)
  ess <- ess[!is.na(ess)]
  tibble::tibble(
    algorithm = s$algorithm,
    construction = construction_of(s),
    statistics = length(x$observed),
    nsim = ncol(x$null),
    nsim_asked = s$nsim_asked %||% s$nsim,
    burnin = s$burnin,
    thin = s$thin,
    chains = s$chains,
    # Settings from before restrictions existed have none.
    fixed_cells = s$fixed_cells %||% 0L,
    row_strata = s$row_strata %||% 0L,
    col_strata = s$col_strata %||% 0L,
    min_ess = if (length(ess)) min(ess) else NA_real_,
    mixing = mixing_state(x),
    alternative = x$alternative,
    p_adjust = p_adjust_method(x)
  )
}

# The verdict on mixing in a word or a few, NA for a test whose values form no
# chain.
mixing_state <- function(x) {
  if (is.null(test_ess(x))) {
    return(NA_character_)
  }
  m <- test_mixing(x)
  faults <- c(if (isTRUE(m$thin_below)) "thin below default",
              if (any(m$unjudged)) "cannot be judged",
              if (any(m$low)) "too slow",
              if (any(m$unsettled)) "chains disagree")
  if (length(faults)) paste(faults, collapse = ", ") else "good"
}

#' @rdname tidy.morvane_test
#' @export
tidy.morvane_burnin <- function(x, ...) {
  tr <- x$trace
  curves <- names(tr)[-1]
  n <- nrow(tr)
  each <- function(v) rep(unname(v[curves]), each = n)
  tibble::tibble(
    curve = rep(curves, each = n),
    step = rep(tr$step, length(curves)),
    value = unlist(tr[curves], use.names = FALSE),
    level = each(x$level),
    band = each(x$band),
    settled = each(x$settled)
  )
}
