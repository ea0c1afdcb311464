#' Plot a null-model test
#'
#' `plot()` draws, for every statistic of a test made by [null_test()], its
#' null distribution with the observed value as a vertical line; the axis of
#' the values is named after the statistic. The panels of one figure are all
#' of one kind: when every statistic drawn takes whole numbers only,
#' histograms with one bar per value (or per bin of whole values when there
#' are many) and whole-number ticks, on an axis from 0 when none of the
#' values is below 0 (counts); otherwise density curves, with the null
#' values as a rug. A null distribution of one value has no density: it is
#' drawn as a spike, a single bar as high as its number of null matrices.
#' The null values that count towards the p-value, those at least as extreme
#' as the observed one in the direction of the alternative (for a two-sided
#' test, on the side where the observed value lies), are shaded, and the
#' caption under the title then says so ("shaded tail: p = ..."); when none
#' does, nothing is shaded and the caption gives the p-value alone. Dashed
#' lines mark the null quantiles of the alternative. The axis always
#' reaches the observed value, however far it lies from the null values, and
#' its ticks span it; the labels of the quantiles and of the observed value
#' have rows of their own above the bars, and the observed line stops under
#' the quantiles' labels. A statistic that stopped early
#' (`early_stop` in [null_test()]) says from how many null values its p-value
#' comes.
#'
#' A test of every pair of columns ([stat_pairs()]) has a figure of its own
#' by default: one page, a species x species matrix of the pairs' SES in a
#' diverging palette centred on 0 (blue below the null, red above), with a
#' colour scale, the species ordered by a clustering of their SES (`hclust()`
#' of their rows), the pairs whose adjusted p-value is at most 0.05 marked
#' with a dot, and the species' names where they fit at a legible size (left
#' out, and said so, where they cannot). `which` still draws the pairs it
#' names as panels of their own.
#'
#' `type = "trace"` draws every statistic along the chain instead, against the
#' step of the algorithm at which each value was taken, with the observed
#' value as a labelled horizontal line. A chain that still drifts, or that
#' hardly moves from one sample to the next, shows it here; see also
#' [burnin_trace()] and the effective sample size in
#' [summary()][morvane_test]. For the serial construction of [null_test()]
#' the trace is the one path through `x`: the null values drawn by the
#' reversed chain to the left of step 0, the observed matrix at step 0 (a
#' point on a dotted line marked "x"), the forward run to the right; the axis
#' covers the whole path. For forward chains, every chain starts at `x` at
#' step 0, one line each in a colour named in a legend, and the burn-in is
#' shaded (kept visible however short it is next to the run). For [c0cat()]
#' and [r0cat()], whose null matrices are independent draws, and for the
#' ends of the runs of the parallel construction, the values are drawn
#' against their number.
#'
#' Tick labels are written in full with a thousands separator (200,000), and
#' each axis has as many ticks as it can label without labels running into
#' each other (with unlabelled ticks between them when there is room for
#' few); the margins widen to fit the labels, and captions are broken into
#' lines that fit their panel. A title or axis title too long for its panel
#' (the names of pairs of [stat_pairs()], say) is broken in two where the
#' name joins its parts (after ":", at a space, or failing those after ".",
#' "_" or "-"), rather than shrunk out of legibility; it is shrunk only as
#' far as it must still be after that.
#'
#' Infinite values (see *Infinite values* in [null_test()]) have no place on
#' an axis: a null panel draws the finite values and its caption says how
#' many were at `-Inf` or `Inf`, an infinite observed value is an arrow to the
#' side where it lies, and a trace marks infinite values by small triangles on
#' the edge of the panel.
#'
#' Each statistic has a panel of its own. Unless `per_page` is given, the
#' number of panels on a page follows the size of the device: as many as fit
#' at about 1.75 x 1.8 inches each for null distributions (two side by side
#' on a journal column of 3.5 x 3 inches, eight on a page of 7 x 5) and
#' 2.6 x 1.8 inches for traces, which go one under the other. The text
#' shrinks with the panels, to three quarters of the device's size at the
#' least. On a file device that writes each page over the one before (a
#' `png()`, `jpeg()`, `bmp()`, `tiff()` or `svg()` whose file name has no
#' `%d`), a figure of more than one page keeps only the last: `plot()` then
#' warns how many pages it drew and how to keep them all.
#'
#' @param x A test made by [null_test()].
#' @param type `"null"` (the default) for the null distribution, or `"trace"`
#'   for the chain.
#' @param which The statistics to draw, by name or number; all by default.
#' @param per_page `NULL` (the default) to lay the panels out by the size of
#'   the device, or the most panels on one page; further panels go to
#'   further pages (asking before each one on an interactive device).
#' @param col_observed The colour of the observed value.
#' @param ... Further graphical parameters for every panel, which take the
#'   place of the panel's own: `main`, `xlab` and `ylab`; `xlim` and `ylim`,
#'   whose axes then have the ticks within them (an observed value beyond
#'   `xlim` is an arrow to its side); `cex.main`, the size of the titles;
#'   `xaxs`, `yaxs`, `log` and `asp` as in [plot.window()]; and the parameters
#'   of [par()] (`cex.axis`, `col.main`, `las`, ...), set for each panel.
#'   Those that lay out the page (`mfrow`, `mar`, ...) are the method's own.
#'
#' @return `x`, invisibly.
#' @seealso [null_test()].
#' @export
#' @examples
#' agreement <- function(m) sum(m[-1, ] == m[-nrow(m), ])
#' x <- matrix(c(1, 1, 2, 3, 3, 2, 1, 3, 1, 2, 2, 3, 3, 2, 1, 3,
#'               2, 1, 1, 3, 2, 3, 3, 1, 3, 1, 1, 2, 2, 3, 3, 1), 4, byrow = TRUE)
#' set.seed(1)
#' test <- null_test(x, agreement, nsim = 199, thin = 5,
#'                alternative = "greater")
#' plot(test)
#' plot(test, type = "trace")
plot.morvane_test <- function(x, type = c("null", "trace"), which = NULL, per_page = NULL,
                              col_observed = "#B2182B", ...) {
  type <- check_choice(type, c("null", "trace"), "type")
  # Pairs are many: they are one matrix of the pairs unless `which` picks some.
  if (is.null(which) && type == "null" && is_pairs_test(x) && length(x$observed) > 1) {
    return(plot_pairs(x, ...))
  }
  stats <- names(x$observed)
  which <- check_which(which, stats)
  check_per_page(per_page)
  n <- length(which)
  page <- set_page(n, type, c(4.2, 4.2, 3.4, 1), c(2.6, 0.7, 0), per_page)
  on.exit(graphics::par(page$old))
  # One kind of panel for the whole figure, so that panels side by side read
  # alike: bars only when every statistic drawn is a whole number.
  kind <- figure_kind(x, which)
  dots <- list(...)
  for (i in which) panel_of(x, i, type, kind, col_observed, dots)
  on_page <- prod(page$grid)
  warn_pages(ceiling(n / on_page), sprintf(
    ", or draw a page at a time with `which` (%d panels fit on a page of this size: `which = 1:%d`, then `which = %d:%d`, ...; `per_page` sets how many go on a page)",
    on_page, on_page, on_page + 1, min(2 * on_page, length(stats))
  ))
  invisible(x)
}

# `which` of plot(): the numbers of the statistics `stats` it names or
# numbers, all of them when it is NULL.
check_which <- function(which, stats, call = sys.call(-1)) {
  if (is.null(which)) which <- seq_along(stats)
  if (is.character(which)) {
    bad <- setdiff(which, stats)
    if (length(bad)) {
      abort_arg(sprintf(
        "`which` must name statistics of the test (%s), not \"%s\".",
        paste0("\"", stats, "\"", collapse = ", "), bad[1]
      ), call)
    }
    which <- match(which, stats)
  }
  if (!is.numeric(which) || length(which) == 0 || anyNA(which) ||
      any(which < 1 | which > length(stats) | which != trunc(which))) {
    abort_arg(sprintf(
      "`which` must be NULL, or names or numbers of statistics from 1 to %d, not %s.",
      length(stats), describe(which)
    ), call)
  }
  which
}

check_per_page <- function(per_page, call = sys.call(-1)) {
  if (!is.null(per_page) &&
      (!is.numeric(per_page) || length(per_page) != 1 || is.na(per_page) || per_page < 1)) {
    abort_arg(sprintf("`per_page` must be NULL or a number of 1 or more, not %s.",
                      describe(per_page)), call)
  }
}

# The panel of statistic `i`, of the figure's `type` and `kind`, its values
# in a unit of their own when they are of extreme size. `dots` are the
# user's graphical parameters.
panel_of <- function(x, i, type, kind, col_observed, dots) {
  unit <- plot_unit(c(x$null[i, ], x$observed[[i]]))
  shown <- in_units(x, unit)
  # The unit goes into the axis title of the values, unless the user gives one.
  # The values are the statistic's: its name is their axis title; a pair's
  # values are counts of the statistic's categories, which its name lacks.
  name <- unit_label(if (is_pairs_test(x)) x$settings$statistic else names(x$observed)[i], unit)
  if (type == "null") {
    args <- utils::modifyList(list(xlab = name), dots)
    do.call(panel_null, c(list(shown, i, kind, col_observed), args))
  } else {
    args <- utils::modifyList(list(ylab = name), dots)
    do.call(panel_trace, c(list(shown, i, col_observed), args))
  }
}

# The figures of a test in multiples of `unit`.
in_units <- function(x, unit) {
  if (unit == 1) {
    return(x)
  }
  for (f in c("observed", "null", "quantiles", "mean", "sd")) x[[f]] <- x[[f]] / unit
  x
}

# "bars" when every finite null and observed value of the statistics drawn is
# a whole number that prints in full (below 1e15), "density" otherwise.
figure_kind <- function(x, which) {
  v <- c(x$null[which, ], x$observed[which])
  v <- v[is.finite(v)]
  if (all(is_whole(v) & abs(v) < 1e15)) "bars" else "density"
}
