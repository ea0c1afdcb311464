# The figures of plot() drawn with ggplot2, for those who finish their figures
# there: the same null distributions, traces and matrix of pairs, as layers a
# user can add to. ggplot2 is only suggested: these methods are registered when
# it is loaded, and they are reached through its autoplot().

#' @importFrom rlang .data
NULL

#' Figures of a test or a burn-in trace with ggplot2
#'
#' `autoplot()` draws what [plot()][plot.morvane_test] draws, as a ggplot
#' object that further layers, scales and themes can be added to. For a test
#' made by [null_test()], `type = "null"` gives a histogram of each
#' statistic's null values, the null values that count towards the p-value
#' (the tail beyond the observed value, on its side for a two-sided test)
#' shaded, the observed value as a line and the null quantiles of the
#' alternative dashed, one facet per statistic (`facet_wrap()`, free scales)
#' with its p-value and SES. `type = "trace"` draws the null values in the
#' order they were drawn, one line per chain, with the observed value as a
#' line: along the serial path through `x` (at step 0), along forward chains
#' (their burn-in shaded), or by number for independent draws and the runs of
#' the parallel construction. A test of every pair of columns
#' ([stat_pairs()]) draws by default the matrix of the pairs' SES
#' (`type = "pairs"`): a tile per pair in a diverging palette centred on 0,
#' the species ordered by a clustering of their SES, a dot on each pair whose
#' adjusted p-value is at most 0.05.
#'
#' For a [burnin_trace()], `autoplot()` draws each curve with its running
#' median, its final level (dashed), the band around it (shaded, unless it
#' holds the whole curve) and the step from which it stays in the band (blue).
#'
#' Non-finite null values are left out of the figures.
#'
#' @param object A test made by [null_test()], or a trace made by
#'   [burnin_trace()].
#' @param type `"null"` for the null distributions, `"trace"` for the null
#'   values in the order drawn, or `"pairs"` for the matrix of a pairs test;
#'   by default `"pairs"` for a pairs test and `"null"` otherwise.
#' @param which The statistics to draw, by name or number; all by default.
#' @param col_observed The colour of the observed value.
#' @param ... Not used.
#'
#' @return A ggplot object.
#' @seealso [plot()][plot.morvane_test] and [plot()][burnin_trace] for the
#'   same figures in base graphics; [tidy()][tidy.morvane_test] for their
#'   figures as a table.
#' @exportS3Method ggplot2::autoplot
#' @examplesIf requireNamespace("ggplot2", quietly = TRUE)
#' data(dune, package = "vegan")
#' set.seed(1)
#' test <- null_test(dune, stat_cscore(0), nsim = 199, thin = 50)
#' ggplot2::autoplot(test)
#' ggplot2::autoplot(test, type = "trace")
#'
#' set.seed(1)
#' pairs <- null_test(dune > 0, stat_pairs(TRUE), nsim = 199, algorithm = "c0cat")
#' ggplot2::autoplot(pairs)
#' # The null distributions of a few pairs, with a theme of one's own.
#' ggplot2::autoplot(pairs, which = 1:4) + ggplot2::theme_minimal()
#'
#' set.seed(1)
#' ggplot2::autoplot(burnin_trace(dune, steps = 2000))
autoplot.morvane_test <- function(object, type = NULL, which = NULL,
                                  col_observed = "#B2182B", ...) {
  pairs <- is_pairs_test(object)
  if (is.null(type)) type <- if (pairs && is.null(which) && length(object$observed) > 1) "pairs" else "null"
  type <- check_choice(type, c("null", "trace", "pairs"), "type")
  if (type == "pairs") {
    if (!pairs) {
      abort_arg("`type = \"pairs\"` is for a test of every pair of columns, made with stat_pairs().")
    }
    return(gg_pairs(object))
  }
  which <- check_which(which, names(object$observed))
  if (type == "null") gg_null(object, which, col_observed) else gg_trace(object, which, col_observed)
}

# The finite null values of the statistics `which` in long form, the statistic
# a factor in the test's order, with whether each counts towards the p-value.
null_long <- function(x, which) {
  stats <- names(x$observed)[which]
  parts <- lapply(which, function(i) {
    v <- x$null[i, ]
    keep <- is.finite(v)
    data.frame(statistic = names(x$observed)[i], value = v[keep],
               tail = in_tail(v[keep], x$observed[[i]], tail_side(x, i)),
               stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, parts)
  out$statistic <- factor(out$statistic, levels = unique(stats))
  out
}

# One row per statistic of `which`: its observed value, as a factor level of
# the facets.
observed_rows <- function(x, which) {
  stats <- names(x$observed)[which]
  data.frame(statistic = factor(stats, levels = unique(stats)),
             observed = unname(x$observed[which]))
}

gg_null <- function(x, which, col_observed) {
  d <- null_long(x, which)
  obs <- observed_rows(x, which)
  q <- x$quantiles[which, colnames(x$quantiles) != "50%", drop = FALSE]
  quantiles <- data.frame(statistic = rep(obs$statistic, ncol(q)), q = as.vector(q))
  # Each statistic's bars have breaks of their own (a layer each), those of
  # the base figure for whole numbers: breaks shared by the facets, or the
  # bins of the facet's whole axis, which reaches the observed value, would
  # fit few statistics.
  bars <- lapply(which, function(i) {
    name <- names(x$observed)[i]
    v <- d$value[d$statistic == name]
    if (!length(v)) {
      return(NULL)
    }
    ggplot2::geom_histogram(
      data = function(all) all[all$statistic == name, ],
      breaks = null_breaks(v, x$observed[[i]]), colour = "white", linewidth = 0.1
    )
  })
  one <- length(which) == 1
  strips <- if (one) names(x$observed)[which] else null_strips(x, which)
  ggplot2::ggplot(d, ggplot2::aes(.data$value, fill = .data$tail)) +
    bars +
    ggplot2::geom_vline(data = quantiles, ggplot2::aes(xintercept = .data$q),
                        linetype = "dashed", colour = "grey35", linewidth = 0.4) +
    ggplot2::geom_vline(data = obs, ggplot2::aes(xintercept = .data$observed),
                        colour = col_observed, linewidth = 0.9) +
    ggplot2::facet_wrap(ggplot2::vars(.data$statistic), scales = "free",
                        labeller = ggplot2::as_labeller(strips)) +
    ggplot2::scale_fill_manual(values = c(`FALSE` = col_null, `TRUE` = col_tail), guide = "none") +
    ggplot2::scale_x_continuous(n.breaks = 4, guide = ggplot2::guide_axis(check.overlap = TRUE)) +
    ggplot2::scale_y_continuous(expand = ggplot2::expansion(mult = c(0, 0.05))) +
    ggplot2::labs(
      x = "null values", y = "null matrices",
      title = if (one) names(x$observed)[which] else "Null distributions",
      subtitle = wrapped(if (one) panel_caption(x, which) else
        sprintf("%s; shaded: the tail whose share is p", alternative_words(x$alternative))),
      caption = wrapped(sprintf("line: observed value; dashed: null %s",
                                paste(colnames(q), collapse = " and ")), 64)
    ) +
    gg_theme() +
    if (one) ggplot2::theme(strip.background = ggplot2::element_blank(),
                            strip.text = ggplot2::element_blank())
}

# The breaks of one statistic's bars: those of the base figure for whole
# numbers, otherwise about 30 bins over the null values.
null_breaks <- function(v, obs) {
  if (all(is_whole(v) & abs(v) < 1e15)) whole_breaks(v, obs) else pretty(range(v), n = 30)
}

# The strip of each facet: the statistic and its p-value, or why it has none;
# short, for the narrow facets of many statistics on a journal's column.
null_strips <- function(x, which) {
  stats <- names(x$observed)[which]
  what <- sprintf("p = %s", fmt_p(x$p[which]))
  what[x$constant[which] %in% TRUE] <- "kept fixed: no test"
  if (isTRUE(x$frozen)) what[] <- "x cannot move: no test"
  stats::setNames(paste0(stats, "\n", what), stats)
}

# Subtitles and captions in lines that fit a figure of a journal's column.
wrapped <- function(text, width = 48) paste(strwrap(text, width), collapse = "\n")

# The theme of every figure: text at a size that still fits a panel of a
# journal's column, titles and captions from the left edge of the figure.
gg_theme <- function(base = ggplot2::theme_bw) {
  base(base_size = 10) +
    ggplot2::theme(plot.title.position = "plot", plot.caption.position = "plot",
                   plot.caption = ggplot2::element_text(hjust = 0, colour = "grey30"),
                   strip.text = ggplot2::element_text(size = ggplot2::rel(0.85),
                                                      margin = ggplot2::margin(2, 2, 2, 2)))
}

alternative_words <- function(alternative) {
  switch(alternative, two.sided = "two-sided", greater = "one-sided (greater)",
         less = "one-sided (less)")
}

gg_trace <- function(x, which, col_observed) {
  s <- x$settings
  path <- trace_lines(s, ncol(x$null))
  chain <- rep(seq_along(path$ranges), lengths(path$ranges))
  d <- do.call(rbind, lapply(which, function(i) {
    data.frame(statistic = names(x$observed)[i], step = path$steps, value = x$null[i, ],
               chain = factor(chain), stringsAsFactors = FALSE)
  }))
  d$statistic <- factor(d$statistic, levels = unique(names(x$observed)[which]))
  d <- d[is.finite(d$value), ]
  obs <- observed_rows(x, which)
  xlab <- if (!s$sequential) "null matrix" else if (path$hub) "run" else "step of the chain"
  p <- ggplot2::ggplot(d, ggplot2::aes(.data$step, .data$value, group = .data$chain))
  if (s$sequential && construction_is(s, "from_x") && s$burnin > 0) {
    p <- p + ggplot2::annotate("rect", xmin = 0, xmax = s$burnin, ymin = -Inf, ymax = Inf,
                               fill = "grey90")
  }
  p <- p + if (path$chains) {
    ggplot2::geom_line(ggplot2::aes(colour = .data$chain), linewidth = 0.4)
  } else {
    ggplot2::geom_line(colour = "grey30", linewidth = 0.4)
  }
  if (path$serial) {
    # The path runs through x at step 0.
    p <- p + ggplot2::geom_vline(xintercept = 0, linetype = "dotted", colour = col_observed) +
      ggplot2::geom_point(data = obs, ggplot2::aes(0, .data$observed), inherit.aes = FALSE,
                          colour = col_observed, size = 2)
  }
  p +
    ggplot2::geom_hline(data = obs, ggplot2::aes(yintercept = .data$observed),
                        colour = col_observed, linewidth = 0.7) +
    ggplot2::facet_wrap(ggplot2::vars(.data$statistic), scales = "free_y", ncol = 1) +
    ggplot2::scale_colour_manual(values = chain_colours(max(s$chains, 1)), name = "chain") +
    ggplot2::scale_y_continuous(n.breaks = 4, guide = ggplot2::guide_axis(check.overlap = TRUE)) +
    ggplot2::labs(x = xlab, y = "null value", title = "Null values in the order drawn",
                  subtitle = wrapped(paste0(trace_caption(x, x$null[which, ]),
                                            "; horizontal line: observed value"))) +
    gg_theme() +
    ggplot2::theme(legend.position = "bottom", legend.margin = ggplot2::margin(0, 0, 0, 0),
                   legend.box.spacing = ggplot2::unit(2, "pt"))
}

# The matrix of a pairs test: the SES of every pair as a tile, the species in
# the order of plot_pairs(), the pairs that differ after the adjustment dotted.
gg_pairs <- function(x, level = 0.05) {
  columns <- x$settings$columns
  s <- pair_ses_matrix(x)
  o <- pair_order(s)
  names <- rownames(s)[o]
  m <- pair_members(columns)
  at <- match(seq_along(o), o)
  first <- pmin(at[m$a], at[m$b])
  second <- pmax(at[m$a], at[m$b])
  finite <- x$ses[is.finite(x$ses)]
  top <- if (length(finite)) max(abs(finite), 1e-9) else 1
  d <- pair_decisions(x, level)
  tiles <- data.frame(
    a = factor(names[first], levels = names),
    b = factor(names[second], levels = rev(names)),
    ses = pmin(pmax(unname(x$ses), -top), top),
    marked = seq_along(x$ses) %in% c(d$above, d$below)
  )
  n <- length(names)
  # Names at a size at which one fits each row on a journal's column (about 2
  # inches of matrix), and none below a legible size.
  size <- min(7, 150 / n)
  named <- size >= 4
  # On a smaller figure than that, names that would overlap are left out.
  axis <- ggplot2::guide_axis(check.overlap = TRUE)
  marked <- sum(tiles$marked)
  ggplot2::ggplot(tiles, ggplot2::aes(.data$a, .data$b)) +
    ggplot2::geom_tile(ggplot2::aes(fill = .data$ses)) +
    ggplot2::geom_point(data = tiles[tiles$marked, ], size = 0.6, colour = "grey10") +
    ggplot2::scale_fill_gradientn(colours = grDevices::hcl.colors(21, "Blue-Red 3"),
                                  limits = c(-top, top), name = "SES") +
    ggplot2::scale_x_discrete(guide = axis) +
    ggplot2::scale_y_discrete(guide = axis) +
    ggplot2::coord_equal() +
    ggplot2::labs(
      x = NULL, y = NULL, title = sprintf("SES of %s", x$settings$statistic %||% "the pairs"),
      subtitle = paste0(
        sprintf("%s %s, clustered%s\n", fmt_count(n), columns$what, if (named) "" else ", not named"),
        if (marked) sprintf("dots: %s pairs at adjusted p <= %s", fmt_count(marked), format(level))
        else sprintf("no pair at adjusted p <= %s", format(level))
      )
    ) +
    gg_theme(ggplot2::theme_minimal) +
    ggplot2::theme(
      panel.grid = ggplot2::element_blank(),
      axis.text.x = if (named) ggplot2::element_text(angle = 90, hjust = 1, vjust = 0.5, size = size) else ggplot2::element_blank(),
      axis.text.y = if (named) ggplot2::element_text(size = size) else ggplot2::element_blank()
    )
}

#' @rdname autoplot.morvane_test
#' @exportS3Method ggplot2::autoplot
autoplot.morvane_burnin <- function(object, ...) {
  d <- tidy(object)
  curves <- names(object$trace)[-1]
  strips <- vapply(curves, function(nm) {
    title <- if (nm == "changed") "Cells that differ from x" else nm
    paste0(title, "\n", levelling_caption(object, nm))
  }, "")
  d$curve <- factor(d$curve, levels = curves)
  d$smoothed <- unlist(lapply(split(d$value, d$curve), smoothed), use.names = FALSE)
  per_curve <- d[!duplicated(d$curve), c("curve", "level", "band", "settled")]
  band <- per_curve[vapply(curves, function(nm) {
    !band_spans_curve(d$value[d$curve == nm], object$level[[nm]], object$band[[nm]])
  }, TRUE) & !is.na(per_curve$level), ]
  settled <- per_curve[!is.na(per_curve$settled) & per_curve$settled > object$trace$step[1], ]
  ggplot2::ggplot(d, ggplot2::aes(.data$step, .data$value)) +
    ggplot2::geom_rect(data = band, ggplot2::aes(xmin = -Inf, xmax = Inf, ymin = .data$level - .data$band,
                                                 ymax = .data$level + .data$band),
                       inherit.aes = FALSE, fill = "grey92") +
    ggplot2::geom_hline(data = per_curve[!is.na(per_curve$level), ], ggplot2::aes(yintercept = .data$level),
                        colour = "grey50", linetype = "dashed") +
    ggplot2::geom_vline(data = settled, ggplot2::aes(xintercept = .data$settled),
                        colour = "#2166AC", linewidth = 0.7) +
    ggplot2::geom_line(colour = "grey60", linewidth = 0.3) +
    ggplot2::geom_point(colour = "grey45", size = 0.5) +
    ggplot2::geom_line(ggplot2::aes(y = .data$smoothed), colour = "grey10", linewidth = 0.7) +
    # A fraction of cells has an axis from 0.
    ggplot2::geom_blank(data = data.frame(curve = factor("changed", levels = curves), step = 0, value = 0)) +
    ggplot2::facet_wrap(ggplot2::vars(.data$curve), scales = "free_y", ncol = 1,
                        labeller = ggplot2::as_labeller(strips)) +
    ggplot2::labs(x = "step of the chain", y = NULL,
                  title = sprintf("Burn-in trace: one %s chain from x", object$settings$algorithm),
                  subtitle = "thick line: running median; dashed: final level") +
    gg_theme()
}
