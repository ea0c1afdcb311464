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
  if (is.null(which)) which <- seq_along(stats)
  if (is.character(which)) {
    bad <- setdiff(which, stats)
    if (length(bad)) {
      abort_arg(sprintf(
        "`which` must name statistics of the test (%s), not \"%s\".",
        paste0("\"", stats, "\"", collapse = ", "), bad[1]
      ))
    }
    which <- match(which, stats)
  }
  if (!is.numeric(which) || length(which) == 0 || anyNA(which) ||
      any(which < 1 | which > length(stats) | which != trunc(which))) {
    abort_arg(sprintf(
      "`which` must be NULL, or names or numbers of statistics from 1 to %d, not %s.",
      length(stats), describe(which)
    ))
  }
  if (!is.null(per_page) &&
      (!is.numeric(per_page) || length(per_page) != 1 || is.na(per_page) || per_page < 1)) {
    abort_arg(sprintf("`per_page` must be NULL or a number of 1 or more, not %s.",
                      describe(per_page)))
  }
  n <- length(which)
  grid <- figure_grid(n, graphics::par("din"), type, per_page)
  old <- graphics::par(
    mfrow = grid, mar = c(4.2, 4.2, 3.4, 1), mgp = c(2.6, 0.7, 0), las = 1,
    ask = n > prod(grid) && grDevices::dev.interactive()
  )
  on.exit(graphics::par(old))
  graphics::par(cex = panel_cex(grid))
  # One kind of panel for the whole figure, so that panels side by side read
  # alike: bars only when every statistic drawn is a whole number.
  kind <- figure_kind(x, which)
  dots <- list(...)
  for (i in which) {
    unit <- plot_unit(c(x$null[i, ], x$observed[[i]]))
    shown <- in_units(x, unit)
    # The unit goes into the axis title of the values, unless the user gives one.
    # The values are the statistic's: its name is their axis title; a pair's
    # values are counts of the statistic's categories, which its name lacks.
    name <- unit_label(if (is_pairs_test(x)) x$settings$statistic else stats[i], unit)
    if (type == "null") {
      args <- utils::modifyList(list(xlab = name), dots)
      do.call(panel_null, c(list(shown, i, kind, col_observed), args))
    } else {
      args <- utils::modifyList(list(ylab = name), dots)
      do.call(panel_trace, c(list(shown, i, col_observed), args))
    }
  }
  on_page <- prod(grid)
  warn_pages(ceiling(n / on_page), sprintf(
    ", or draw a page at a time with `which` (%d panels fit on a page of this size: `which = 1:%d`, then `which = %d:%d`, ...; `per_page` sets how many go on a page)",
    on_page, on_page, on_page + 1, min(2 * on_page, length(stats))
  ))
  invisible(x)
}

# Devices that write each page to a file of its own, over the page before
# unless the file name numbers the pages (%d).
page_devices <- c("png", "jpeg", "bmp", "tiff", "svg", "quartz_off_screen",
                  "agg_png", "agg_jpeg", "agg_tiff", "agg_supertransparent")

# The file of the current device when that device keeps only the last of
# several pages: its path, or "" when the device does not give it. NULL when
# the device keeps every page: a PDF, a screen, a file name with %d, or the
# device on which knitr draws a chunk's figures (it records every page).
overwritten_file <- function() {
  device <- .Device
  if (!device %in% page_devices) {
    return(NULL)
  }
  file <- attr(device, "filepath")
  if (is.null(file)) {
    return("")
  }
  # A C integer format, as R's devices number pages ("%%" is a percent sign).
  if (grepl("%[#0 +-]*[0-9]*[diouxX]", gsub("%%", "", file, fixed = TRUE))) {
    return(NULL)
  }
  if (isTRUE(getOption("knitr.in.progress")) &&
      normalizePath(dirname(file), mustWork = FALSE) == normalizePath(tempdir(), mustWork = FALSE)) {
    return(NULL)
  }
  file
}

# A warning when `pages` pages went to a device that keeps only the last:
# how to keep them all, by %d in the file name or by `fix`, the ways of the
# plot method at hand.
warn_pages <- function(pages, fix) {
  file <- if (pages > 1) overwritten_file()
  if (is.null(file)) {
    return(invisible())
  }
  device <- as.vector(.Device)
  lost <- if (nzchar(file)) {
    sprintf("but the %s device wrote them all to \"%s\", each over the one before: only the last is left",
            device, file)
  } else {
    sprintf("but a %s device keeps only the last of them unless its file name has %%d", device)
  }
  example <- if (nzchar(file)) sprintf(" (as in \"%s\")", numbered_file(basename(file))) else ""
  warn("pages", sprintf("plot() drew %d pages, %s. To keep them all, put %%d in the file name%s%s.",
                        pages, lost, example, fix))
}

# A file name with the page's number before its extension.
numbered_file <- function(file) {
  ext <- regmatches(file, regexpr("\\.[[:alnum:]]+$", file))
  paste0(substr(file, 1, nchar(file) - nchar(ext)), "-%d", ext)
}

# The smallest panel, in inches, that keeps a figure's labels legible at the
# smallest text (panel_cex()), and the width over height a panel reads best
# at: a trace is a long series, a null distribution about square.
panel_shape <- list(
  null = list(least = c(1.75, 1.8), aspect = 1.2),
  trace = list(least = c(2.6, 1.8), aspect = 2.5)
)

# Rows and columns of panels on a page of `din` inches (width, height): as
# many panels as the page holds at panel_shape()'s least size, or `per_page`
# when it is given; of the grids with fewest empty cells, the one whose
# panels come nearest the kind's aspect. A device of pixels may be a
# fraction of a pixel short of the size asked for, which counts as reached.
figure_grid <- function(n, din, type, per_page = NULL) {
  shape <- panel_shape[[type]]
  most <- pmax(1, floor((din + 0.02) / shape$least))
  on_page <- if (is.null(per_page)) min(n, prod(most)) else min(n, floor(per_page))
  if (!is.null(per_page)) most <- c(on_page, on_page)
  best <- NULL
  for (rows in seq_len(most[2])) {
    cols <- ceiling(on_page / rows)
    if (cols > most[1]) next
    cost <- c(rows * cols - on_page, abs(log(din[1] / cols / (din[2] / rows) / shape$aspect)))
    if (is.null(best) || cost[1] < best$cost[1] ||
        (cost[1] == best$cost[1] && cost[2] < best$cost[2])) {
      best <- list(grid = c(rows, cols), cost = cost)
    }
  }
  best$grid
}

# The size of text for panels of a `grid` on the current device: the
# device's own on a panel of 3.5 x 2.8 inches or more, smaller on smaller
# panels, but never below three quarters of it.
panel_cex <- function(grid) {
  size <- graphics::par("din") / rev(grid)
  max(0.75, min(1, size[1] / 3.5, size[2] / 2.8))
}

# A power of ten that brings values of extreme size to ordinary ones for the
# figures: R's axes and density() overflow on values of 1e160 and underflow
# on values of 1e-309. 1 while the largest finite value lies between 1e-100
# and 1e100.
plot_unit <- function(v) {
  a <- abs(v[is.finite(v) & v != 0])
  if (!length(a) || (max(a) < 1e100 && max(a) > 1e-100)) {
    return(1)
  }
  10^floor(log10(max(a)))
}

# The figures of a test in multiples of `unit`.
in_units <- function(x, unit) {
  if (unit == 1) {
    return(x)
  }
  for (f in c("observed", "null", "quantiles", "mean", "sd")) x[[f]] <- x[[f]] / unit
  x
}

unit_label <- function(label, unit) {
  if (unit == 1) label else sprintf("%s (x %s)", label, format(unit, digits = 1, scientific = TRUE))
}

col_null <- "grey78"
col_tail <- "#F4A582"

# "bars" when every finite null and observed value of the statistics drawn is
# a whole number that prints in full (below 1e15), "density" otherwise.
figure_kind <- function(x, which) {
  v <- c(x$null[which, ], x$observed[which])
  v <- v[is.finite(v)]
  if (all(is_whole(v) & abs(v) < 1e15)) "bars" else "density"
}

# One statistic's null distribution, as bars (`kind = "bars"`) or a density;
# a null of one value, which has no density, as a spike. `...` are the
# user's graphical parameters (user_graphics()), which override the panel's
# own. Returns what it drew: the ticks of both axes, the labels at the top,
# whether a tail is shaded and whether the null was a spike.
panel_null <- function(x, i, kind, col_observed, main = names(x$observed)[i],
                       xlab = "null values", ylab = NULL, ...) {
  user <- user_graphics(list(...))
  restore <- set_user_par(user$par)
  on.exit(restore())
  all_v <- x$null[i, ]
  # Infinite values have no place on the axis: the panel draws the finite
  # ones and says how many others there are.
  v <- all_v[is.finite(all_v)]
  obs <- x$observed[[i]]
  if (length(v) == 0) {
    empty_panel(main, if (all(is.na(all_v))) "no null values (all NA)" else "no finite null values")
    return(invisible())
  }
  bars <- kind == "bars"
  spike <- !bars && all(ties(v, v[1]))
  # The null values that count towards the p-value are the shaded ones; a
  # tail without any is not shaded, nor said to be.
  counted <- in_tail(v, obs, tail_side(x, i))
  shaded <- any(counted)
  q <- x$quantiles[i, ]
  crit <- q[names(q) != "50%"]
  crit <- crit[is.finite(crit)]
  span <- finite_range(v, obs, crit)
  # Counts, and other whole numbers none of which is below 0, have an axis
  # from 0 on: the half bar below 0 has no tick of its own.
  from <- if (bars && all(c(v, crit, obs[is.finite(obs)]) >= 0)) 0 else -Inf
  if (bars) {
    br <- whole_breaks(v, obs)
    h <- graphics::hist(v, breaks = br, plot = FALSE)
    span <- range(span, br)
    top <- max(h$counts)
  } else if (spike) {
    top <- length(v)
  } else {
    d <- null_density(v, span)
    span <- range(span, d$x)
    top <- max(d$y)
  }
  whole_y <- bars || spike
  if (is.null(ylab)) ylab <- if (whole_y) "null matrices" else "density"
  ylim <- if (is.null(user$ylim)) c(0, top) else user$ylim
  yticks <- axis_ticks(ylim, whole = whole_y, side = 2, inside = !is.null(user$ylim))
  caption <- set_margins(yticks, paste0(panel_caption(x, i, shaded), infinite_caption(all_v)),
                         x_last = tick_labels(pretty(user$xlim %||% span)), main = main,
                         xlab = xlab, ylab = ylab, main_cex = user$main_cex)
  graphics::plot.new()
  if (is.null(user$xlim)) {
    xticks <- axis_ticks(span, whole = bars, side = 1, from = from)
    xlim <- range(xticks, if (bars) br)
  } else {
    xlim <- user$xlim
    xticks <- axis_ticks(xlim, whole = bars, side = 1, inside = TRUE)
  }
  window <- utils::modifyList(list(xlim = xlim, ylim = ylim, yaxs = "i"), user$window)
  do.call(graphics::plot.window, window)
  # Rows of labels above the highest bar: the quantiles (two rows when their
  # labels would meet), then the observed value, so that no label ever lies
  # on another or on a bar. The rows are known once the x axis is.
  quantiles <- quantile_labels(crit)
  n_rows <- max(c(0, quantiles$row)) + 1
  rows <- label_rows(n_rows)
  window$ylim <- c(ylim[1], ylim[1] + diff(ylim) / (1 - rows))
  do.call(graphics::plot.window, window)
  yticks <- yticks[yticks <= window$ylim[2]]
  if (bars) {
    # Shaded bars are those that hold values counted towards the p-value.
    tail_bars <- seq_along(h$mids) %in% findInterval(v[counted], h$breaks)
    # White edges part bars that are wide enough to be seen apart; on narrow
    # ones they would eat the bars.
    usr <- graphics::par("usr")
    narrow <- diff(br[1:2]) / diff(usr[1:2]) * graphics::par("pin")[1] < 0.03
    graphics::rect(h$breaks[-length(h$breaks)], 0, h$breaks[-1], h$counts,
                   col = ifelse(tail_bars, col_tail, col_null),
                   border = if (narrow) NA else "white", lwd = 0.5)
  } else if (spike) {
    # A bar wider than the observed line, which may lie on it.
    half <- 0.045 * diff(graphics::par("usr")[1:2]) / graphics::par("pin")[1]
    graphics::rect(v[1] - half, 0, v[1] + half, top, col = if (shaded) col_tail else col_null,
                   border = NA)
  } else {
    graphics::polygon(c(d$x[1], d$x, d$x[length(d$x)]), c(0, d$y, 0),
                      col = col_null, border = NA)
    if (shaded) {
      in_shade <- in_tail(d$x, obs, tail_side(x, i))
      if (any(in_shade)) {
        tx <- d$x[in_shade]
        ty <- d$y[in_shade]
        graphics::polygon(c(tx[1], tx, tx[length(tx)]), c(0, ty, 0),
                          col = col_tail, border = NA)
      }
    }
    graphics::lines(d$x, d$y, col = "grey40")
    graphics::rug(v, col = "grey40", ticksize = 0.02)
  }
  draw_axes(xticks, yticks, attr(caption, "xlab"), attr(caption, "ylab"), from = from)
  graphics::abline(v = crit, lty = 2, col = "grey35")
  usr <- graphics::par("usr")
  row_y <- usr[4] - diff(usr[3:4]) * rows * (seq_len(n_rows) - 0.5) / n_rows
  # The observed line ends at the top of its label's row, under the rows of
  # the quantiles' labels, which it thus never crosses.
  line_top <- usr[4] - diff(usr[3:4]) * rows * (n_rows - 1) / n_rows
  if (is.finite(obs)) {
    graphics::segments(obs, usr[3], obs, line_top, col = col_observed, lwd = 2.5, lend = 1)
  }
  if (!is.null(quantiles)) quantiles$y <- row_y[quantiles$row]
  labels <- rbind(quantiles[setdiff(names(quantiles), "row")],
                  observed_label(obs, row_y[n_rows], col_observed))
  draw_labels(labels)
  panel_title(caption)
  invisible(list(kind = kind, spike = spike, shaded = shaded, xticks = xticks, yticks = yticks,
                 labels = labels, observed_top = line_top, caption = caption,
                 mar = graphics::par("mar")))
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# Which of `v` count towards the p-value on the side `tail` (tail_side()):
# those at least as extreme as `obs`, ties among them. None without a tail.
in_tail <- function(v, obs, tail) {
  if (is.na(tail) || is.na(obs)) {
    return(rep(FALSE, length(v)))
  }
  beyond <- if (tail == "greater") v > obs else v < obs
  beyond | ties(v, obs)
}

# The graphical parameters a user gave a plot method in `...`, by where they
# go: `xlim` and `ylim`, the ranges of the axes, in place of the panel's;
# `window`, what plot.window() takes (xaxs, yaxs, log, asp, and any name R
# does not know, for plot.window() to judge); `par`, every other parameter
# of par() (cex.axis, col.main, las, ...), set for the panel, but for
# cex.main, the size of the title (`main_cex`). Parameters that
# lay out the page of panels are the method's own and are left out.
user_graphics <- function(dots) {
  if (!length(dots)) {
    return(list(par = list(), window = list()))
  }
  if (is.null(names(dots)) || any(!nzchar(names(dots)))) {
    abort_arg("Graphical parameters in `...` must be named, such as `xlim = c(0, 10)`.",
              call = NULL)
  }
  nm <- names(dots)
  layout <- c("mfrow", "mfcol", "mfg", "fig", "fin", "plt", "pin", "mar", "mai", "oma", "omi",
              "omd", "new", "ask", "usr", "mex")
  settable <- setdiff(names(graphics::par(no.readonly = TRUE)), c(layout, "xaxs", "yaxs"))
  is_par <- nm %in% settable
  is_window <- !is_par & !nm %in% c("xlim", "ylim", layout)
  list(xlim = dots$xlim, ylim = dots$ylim, main_cex = dots$cex.main,
       par = dots[is_par & nm != "cex.main"], window = dots[is_window])
}

# Sets the user's parameters of par() for a panel. Returns the function that
# puts back what they replaced, and the bottom margin as it was before the
# panel: an x title of two lines widens it for its own panel only
# (set_margins()).
set_user_par <- function(pars) {
  old <- c(graphics::par(pars), list(mar = graphics::par("mar")))
  function() {
    mar <- graphics::par("mar")
    mar[1] <- old$mar[1]
    graphics::par(c(old[names(old) != "mar"], list(mar = mar)))
  }
}

# A density of the null values over `span`. Values without spread have no
# bandwidth of their own: they get one of a hundredth of the axis, which
# draws them as the narrow peak they are.
null_density <- function(v, span) {
  if (length(v) < 2 || all(ties(v, v[1]))) {
    width <- diff(span)
    # The width that axis_ticks() gives an axis of one value.
    if (width == 0) width <- 2 * max(abs(span[1]) * 0.05, 0.5)
    return(stats::density(v, bw = width / 100))
  }
  stats::density(v)
}

# The share of the plot's height that `n` rows of small labels take, the
# rows being the top of the panel.
label_rows <- function(n) {
  row <- 1.8 * graphics::strheight("0%", units = "inches", cex = label_cex)
  min(0.35, n * row / graphics::par("pin")[2])
}

label_cex <- 0.75

# The labels of the quantiles that bound the alternative's tails: a lower one
# left of its line, an upper one right of it, so that two quantiles that meet
# (a null without spread) keep their labels apart. A label that would leave
# the panel goes to the other side of its line, and when it then meets the
# other label, the upper quantile's label takes a row of its own (`row` 2).
# Quantiles beyond the axis (a user's `xlim`) have no label.
quantile_labels <- function(crit) {
  usr <- graphics::par("usr")
  crit <- crit[crit >= usr[1] & crit <= usr[2]]
  if (!length(crit)) {
    return(NULL)
  }
  lower <- as.numeric(sub("%", "", names(crit), fixed = TRUE)) < 50
  pos <- ifelse(lower, 2, 4)
  w <- graphics::strwidth(names(crit), cex = label_cex) * 1.2
  pos[pos == 2 & crit - w < usr[1]] <- 4
  pos[pos == 4 & crit + w > usr[2]] <- 2
  left <- ifelse(pos == 2, crit - w, crit)
  row <- rep(1, length(crit))
  if (length(crit) == 2 && left[1] < left[2] + w[2] && left[2] < left[1] + w[1]) row[2] <- 2
  data.frame(x = unname(crit), y = NA_real_, text = names(crit), pos = pos,
             col = "grey35", row = row, stringsAsFactors = FALSE)
}

# The observed value's label at height `y`, on the side of its line with room
# for it; an infinite one, or one beyond the axis (a user's `xlim`), is an
# arrow to the side where it lies, with the value.
observed_label <- function(obs, y, col) {
  usr <- graphics::par("usr")
  if (is.finite(obs) && obs >= usr[1] && obs <= usr[2]) {
    w <- graphics::strwidth("observed", cex = label_cex) * 1.2
    pos <- if (obs + w > usr[2] || (obs > mean(usr[1:2]) && obs - w >= usr[1])) 2 else 4
    x <- obs
    # A panel too narrow for the label on either side of the line: it starts
    # at the left edge of the panel rather than run over the tick labels.
    if (obs - w < usr[1] && obs + w > usr[2]) {
      x <- usr[1]
      pos <- 4
    }
    return(data.frame(x = x, y = y, text = "observed", pos = pos, col = col,
                      stringsAsFactors = FALSE))
  }
  if (is.na(obs)) {
    return(NULL)
  }
  side <- if (obs > usr[2]) 1 else -1
  edge <- if (side > 0) usr[2] else usr[1]
  from <- edge - side * 0.12 * diff(usr[1:2])
  graphics::arrows(from, y, edge, y, length = 0.08, col = col, lwd = 2)
  data.frame(x = from, y = y, text = paste("observed", fmt_one(obs, 4)),
             pos = if (side > 0) 2 else 4, col = col, stringsAsFactors = FALSE)
}

draw_labels <- function(labels) {
  if (is.null(labels) || !nrow(labels)) {
    return(invisible())
  }
  for (k in seq_len(nrow(labels))) {
    graphics::text(labels$x[k], labels$y[k], labels$text[k], pos = labels$pos[k],
                   offset = 0.25, cex = label_cex, col = labels$col[k], xpd = TRUE)
  }
}

# The range of the finite values among those given, for an axis; c(0, 1) when
# there is none.
finite_range <- function(...) {
  v <- c(...)
  v <- v[is.finite(v)]
  if (length(v)) range(v) else c(0, 1)
}

# Ticks for an axis over `lim` that the axis can label in full: the most ticks
# (of pretty()'s choice) whose labels do not run into each other at the size
# of the panel, whole numbers only for a whole-number axis. The ticks span all
# of `lim`, so that a value in it never lies beyond the last tick; with
# `inside = TRUE` they are those that fall within `lim` instead, for an axis
# whose limits are `lim` itself. No tick lies below `from`: an axis of
# counts starts at 0.
axis_ticks <- function(lim, whole = FALSE, side = 1, inside = FALSE, from = -Inf) {
  length <- graphics::par("pin")[if (side == 1) 1 else 2]
  if (diff(lim) == 0) lim <- lim + c(-1, 1) * if (whole) 1 else max(abs(lim[1]) * 0.05, 0.5)
  lim <- pmax(lim, from)
  if (diff(lim) == 0) lim[2] <- lim[1] + if (whole) 1 else max(abs(lim[1]) * 0.1, 1)
  eps <- diff(lim) * 1e-9
  best <- NULL
  for (n in 5:1) {
    at <- pretty(lim, n)
    if (whole) at <- whole_ticks(at, lim)
    if (inside) at <- at[at >= lim[1] - eps & at <= lim[2] + eps]
    if (length(at) < 2) {
      if (is.null(best) && length(at)) best <- at
      next
    }
    axis_range <- if (inside) diff(lim) else diff(range(at))
    step_in <- diff(at[1:2]) / (axis_range * 1.08) * length
    labels <- tick_labels(at)
    need <- if (side == 1) {
      max(graphics::strwidth(c(labels, "m"), units = "inches", cex = graphics::par("cex.axis"))) +
        graphics::strwidth("m", units = "inches", cex = graphics::par("cex.axis"))
    } else {
      2 * graphics::strheight("0", units = "inches", cex = graphics::par("cex.axis"))
    }
    best <- at
    if (step_in >= need) {
      return(at)
    }
  }
  # Even pretty()'s coarsest ticks are too close for their labels: every
  # other one is labelled (those with 0 when it is one), and draw_axes()
  # marks the others without a label. Ticks that must span `lim` keep both
  # ends, which only an odd number of them can.
  if (length(best) > 2 && (inside || length(best) %% 2 == 1)) {
    first <- if (inside && any(best == 0)) 2 - which(best == 0) %% 2 else 1
    best <- best[seq(first, length(best), by = 2)]
  }
  best
}

# Whole-number ticks from pretty()'s: steps of less than 1 become steps of 1.
whole_ticks <- function(at, lim) {
  if (length(at) > 1 && diff(at[1:2]) >= 1) {
    return(at)
  }
  seq(floor(lim[1]), max(ceiling(lim[2]), floor(lim[1]) + 1), by = 1)
}

# Tick labels written out, with a thousands separator (200,000, not 2e+05);
# scientific notation only from 1e15 and below 1e-4, as the figures print.
tick_labels <- function(at) {
  a <- abs(at[at != 0])
  sci <- length(a) > 0 && (max(a) >= 1e15 || min(a) < 1e-4)
  format(at, big.mark = ",", scientific = sci, trim = TRUE)
}

# Margins for a panel: on the left, room for the labels of `yticks` and the
# axis title `ylab` beside them; on the right, `right` lines or half the
# widest of the x labels `x_last` (a label centred on the last tick),
# whichever is wider; on top, room for the title `main` (of size `main_cex`,
# 1.05 by default) and for `caption`, broken into lines that fit the panel;
# at the bottom, room for the axis title `xlab`. Titles too long for the
# panel take two lines (fit_lines()), and a margin line more. Returns the
# caption's lines, for panel_title(), with the lines of the titles as
# attributes `main`, `xlab` and `ylab`.
set_margins <- function(yticks, caption, right = 1, x_last = NULL, main = NULL, xlab = NULL,
                        ylab = NULL, main_cex = NULL) {
  line_in <- graphics::par("mai")[1] / graphics::par("mar")[1]
  inches <- function(text, cex = graphics::par("cex.axis")) {
    max(0, graphics::strwidth(text, units = "inches", cex = cex))
  }
  mar <- graphics::par("mar")
  bottom <- mar[1]
  mar[2] <- max(3.2, graphics::par("mgp")[2] + inches(tick_labels(yticks)) / line_in + 1.9)
  mar[4] <- max(right, inches(x_last) / 2 / line_in + 0.3)
  fin <- graphics::par("fin")
  lab <- graphics::par("cex.lab")
  font <- graphics::par("font.lab")
  ylines <- NULL
  # A y title of two lines takes a line of the left margin: the other titles
  # are then fitted again, to the narrower panel.
  for (pass in 1:2) {
    pin <- fin[1] - (mar[2] + mar[4]) * line_in
    room <- title_room(pin, line_in * min(mar[c(2, 4)]))
    lines <- wrap_caption(caption, room)
    title <- fit_lines(main, room, main_cex %||% 1.05, graphics::par("font.main"))
    xlines <- fit_lines(xlab, room, lab, font)
    # The title sits above the caption's lines, which are label_cex high.
    mar[3] <- 1.4 + caption_line(length(lines), title)[["title"]]
    mar[1] <- bottom + (length(xlines) - 1) * title_step(attr(xlines, "cex"))
    if (!is.null(ylines)) break
    height <- fin[2] - (mar[1] + mar[3]) * line_in
    ylines <- fit_lines(ylab, title_room(height, line_in * min(mar[c(1, 3)])), lab, font)
    if (length(ylines) < 2) break
    mar[2] <- mar[2] + title_step(attr(ylines, "cex"))
  }
  graphics::par(mar = mar)
  structure(lines, main = title, xlab = xlines, ylab = ylines)
}

# The margin lines between two lines of text of size `cex`.
title_step <- function(cex) 1.1 * cex

# `text` in at most two lines that fit `room` inches at size `cex` in font
# `font`, for a title or an axis title: on one line when it fits at
# `legible` of that size or more, shrunk as far as it must; otherwise broken
# in two where a name joins its parts (after ":", ";", ",", "/", at a space;
# failing those after ".", "_", "-"), at the break that leaves the shortest
# longer line, and shrunk further only when the lines still do not fit. A
# name without a place to break is shrunk. Returns the lines, with their size
# as attribute `cex`; text that is no string (an expression) stays whole.
fit_lines <- function(text, room, cex, font = 1, legible = 0.95) {
  if (is.null(text) || !length(text)) {
    return(structure(character(), cex = cex))
  }
  width <- function(s) max(graphics::strwidth(s, units = "inches", cex = cex, font = font))
  fitted <- function(lines) structure(lines, cex = cex * min(1, room / width(lines)))
  if (!is.character(text) || length(text) != 1 || is.na(text) || width(text) * legible <= room) {
    return(fitted(text))
  }
  splits <- function(pattern) {
    at <- gregexpr(pattern, text)[[1]]
    at <- at[at > 0 & at < nchar(text)]
    lapply(at, function(k) trimws(c(substr(text, 1, k), substring(text, k + 1))))
  }
  best <- function(cand) cand[[which.min(vapply(cand, width, 0))]]
  strong <- splits("[:;,/ ]")
  if (length(strong) && width(best(strong)) * legible <= room) {
    return(fitted(best(strong)))
  }
  cand <- c(strong, splits("[._-]"))
  cand <- cand[vapply(cand, function(l) all(nzchar(l)), TRUE)]
  if (!length(cand)) {
    return(fitted(text))
  }
  fitted(best(cand))
}

# Text centred on the plot region has twice its nearer margin to spare.
title_room <- function(pin, margin) 0.96 * (pin + 2 * margin)

# The margin lines of the `n` lines of a caption, top first, and above them
# the title's top line: the lines of `title` (fit_lines()) are stacked
# upwards from the line that a title of one line takes.
caption_line <- function(n, title = NULL) {
  at <- 0.25 + (rev(seq_len(n)) - 1) * (label_cex + 0.1)
  up <- if (length(title) > 1) (length(title) - 1) * title_step(attr(title, "cex")) else 0
  c(title = if (n) at[1] + 1.25 + up else 1.4 + up, at)
}

# A caption broken into lines no wider than `room` inches: between its
# "; "-separated parts where it can, and inside a part too long for a line
# between its words. A word too long for the line shrinks the text, down to
# four fifths.
wrap_caption <- function(caption, room) {
  if (!length(caption) || !nzchar(caption)) {
    return(character())
  }
  width <- function(text) graphics::strwidth(text, units = "inches", cex = label_cex)
  parts <- strsplit(caption, "; ", fixed = TRUE)[[1]]
  tokens <- character()
  seps <- character()
  for (k in seq_along(parts)) {
    words <- if (width(parts[k]) <= room) parts[k] else strsplit(parts[k], " ", fixed = TRUE)[[1]]
    tokens <- c(tokens, words)
    seps <- c(seps, if (k == 1) "" else "; ", rep(" ", length(words) - 1))
  }
  lines <- tokens[1]
  for (j in seq_along(tokens)[-1]) {
    joined <- paste0(lines[length(lines)], seps[j], tokens[j])
    if (width(joined) <= room) lines[length(lines)] <- joined else lines <- c(lines, tokens[j])
  }
  structure(lines, cex = label_cex * max(0.8, min(1, room / max(width(lines)))))
}

# The axes at their ticks and their titles; no unlabelled tick of x lies
# below `from` (axis_ticks()).
draw_axes <- function(xticks, yticks, xlab, ylab, from = -Inf) {
  # axis_ticks() left room for every label; a smaller gap than axis()'s own
  # keeps rounding in the widths from dropping one.
  graphics::axis(1, at = xticks, labels = tick_labels(xticks), gap.axis = 0.5)
  graphics::axis(2, at = yticks, labels = tick_labels(yticks), gap.axis = 0.5)
  # An axis with room for few labels keeps its scale readable by unlabelled
  # ticks halfway between them.
  minor <- NULL
  if (length(xticks) > 1 && length(xticks) < 4) {
    half <- diff(xticks[1:2]) / 2
    usr <- graphics::par("usr")
    minor <- seq(xticks[1] - half * floor((xticks[1] - usr[1]) / half), usr[2], by = half)
    minor <- minor[vapply(minor, function(m) min(abs(m - xticks)) > half / 2, TRUE) &
                     minor >= from]
    graphics::axis(1, at = minor, labels = FALSE, tcl = -0.25)
  }
  mai <- graphics::par("mai")
  pin <- graphics::par("pin")
  line_in <- mai[1] / graphics::par("mar")[1]
  w <- max(graphics::strwidth(tick_labels(yticks), units = "inches",
                              cex = graphics::par("cex.axis"))) / line_in
  lab <- graphics::par("cex.lab")
  # Titles fitted by set_margins() have their lines and size; others are
  # fitted here, on one line.
  if (is.null(attr(xlab, "cex"))) {
    xlab <- fit_lines(xlab, title_room(pin[1], min(mai[c(2, 4)])), lab, legible = 0)
  }
  for (k in seq_along(xlab)) {
    graphics::title(xlab = xlab[k], cex.lab = attr(xlab, "cex"),
                    line = graphics::par("mgp")[1] + (k - 1) * title_step(attr(xlab, "cex")))
  }
  if (is.null(attr(ylab, "cex"))) {
    ylab <- fit_lines(ylab, title_room(pin[2], min(mai[c(1, 3)])), lab, legible = 0)
  }
  # The first line of a y title reads on the left.
  for (k in seq_along(ylab)) {
    graphics::title(ylab = ylab[k], cex.lab = attr(ylab, "cex"),
                    line = graphics::par("mgp")[2] + w + 0.6 +
                      (length(ylab) - k) * title_step(attr(ylab, "cex")))
  }
  invisible(minor)
}

# The part of a caption that names the infinite values of a panel and what
# became of them.
infinite_caption <- function(v, fate = "not drawn") {
  n <- c(sum(v == -Inf, na.rm = TRUE), sum(v == Inf, na.rm = TRUE))
  if (!any(n > 0)) {
    return("")
  }
  parts <- sprintf("%s at %s", fmt_count(n), c("-Inf", "Inf"))[n > 0]
  sprintf("; %s %s", paste(parts, collapse = " and "), fate)
}

# Infinite values of a trace, as small triangles on the edge of the panel they
# lie beyond.
mark_infinite <- function(at, v, col) {
  usr <- graphics::par("usr")
  for (side in c(-1, 1)) {
    hit <- !is.na(v) & v == side * Inf
    if (any(hit)) {
      graphics::points(at[hit], rep(if (side > 0) usr[4] else usr[3], sum(hit)),
                       pch = if (side > 0) 24 else 25, cex = 0.6, col = col, bg = col,
                       xpd = TRUE)
    }
  }
}

# The title and, under it, the caption's lines, as set_margins() fitted
# them: a title too long for the panel is broken in two or shrunk to fit
# (fit_lines()).
panel_title <- function(lines) {
  title <- attr(lines, "main")
  at <- caption_line(length(lines), title)
  step <- title_step(attr(title, "cex"))
  for (k in seq_along(title)) {
    graphics::title(main = title[k], line = at[1] - (k - 1) * step, cex.main = attr(title, "cex"))
  }
  if (length(lines)) {
    # mtext()'s size, unlike text()'s, is not relative to the panel's.
    graphics::mtext(lines, side = 3, line = at[-1], cex = attr(lines, "cex") * graphics::par("cex"),
                    col = "grey25")
  }
}

# Which tail counts towards the p-value: the alternative's, or for a two-sided
# test the one with the smaller one-sided p-value.
tail_side <- function(x, i) {
  # Without a test there is no tail to shade.
  if (is.na(x$p[i]) || isTRUE(x$frozen) || isTRUE(x$constant[i])) {
    return(NA_character_)
  }
  switch(x$alternative,
    greater = "greater",
    less = "less",
    two.sided = if (x$p_greater[i] <= x$p_less[i]) "greater" else "less"
  )
}

# Breaks at half-integers: one bar per value up to 40 values, otherwise bins
# of 2, 4, 10, 20, 40, ... values. Even widths, because many statistics (sums
# of differences, counts of pairs) take only even or only odd values, and an
# odd width would make the bars alternate.
whole_breaks <- function(v, obs) {
  r <- range(v)
  need <- (r[2] - r[1] + 1) / 40
  nice <- c(1, 2, 4) * 10^rep(0:15, each = 3)
  width <- nice[nice >= need][1]
  lo <- r[1] - 0.5
  hi <- r[2] + 0.5
  n_bins <- ceiling((hi - lo) / width)
  seq(lo, lo + n_bins * width, by = width)
}

# The caption under a panel's title: the p-value, with "shaded tail" only
# when `shaded`, when some null values drawn count towards it.
panel_caption <- function(x, i, shaded = NULL) {
  if (isTRUE(x$frozen)) {
    return("no test: the null model cannot move x")
  }
  # A p-value of 1 from a statistic the null model keeps fixed says nothing.
  if (isTRUE(x$constant[i])) {
    return(sprintf("fixed by %s: no test", x$settings$algorithm))
  }
  p <- fmt_p(x$p[i])
  alt <- switch(x$alternative, two.sided = "two-sided", greater = "greater", less = "less")
  if (is.null(shaded)) {
    v <- x$null[i, ]
    v <- v[is.finite(v)]
    shaded <- any(in_tail(v, x$observed[[i]], tail_side(x, i)))
  }
  # The shading is the tail whose share is the p-value.
  caption <- sprintf("%sp = %s (%s); SES %s", if (shaded) "shaded tail: " else "", p, alt,
                     fmt_ses(x$ses[i]))
  stopped <- x$settings$stopped[i]
  if (length(stopped) && !is.na(stopped)) {
    # The p-value of a stopped statistic counts only the values up to its stop.
    caption <- paste0(caption, sprintf("; stopped early: p from the first %s", fmt_count(stopped)))
  }
  caption
}

empty_panel <- function(main, message) {
  lines <- set_margins(c(0, 1), "", main = main)
  graphics::plot.new()
  panel_title(lines)
  graphics::text(0.5, 0.5, message, col = "grey40")
}

# The step of the algorithm at which each null value was taken, in the order
# of the null values. Forward chains: `burnin + thin * k` in every chain. The
# serial path: the r values before `x` at -r * thin ... -thin, `x` at 0, the
# others at thin, 2 * thin, ... Independent draws: their number.
trace_steps <- function(s) {
  if (!s$sequential || construction_is(s, "from_hub")) {
    return(unlist(lapply(s$chain_sizes, seq_len)))
  }
  if (construction_is(s, "path")) {
    j <- seq_len(s$nsim)
    r <- s$position
    return(ifelse(j <= r, j - r - 1, j - r) * as.double(s$thin))
  }
  # In doubles: thin * nsim passes 2^31 - 1 on large matrices.
  unlist(lapply(s$chain_sizes, function(k) s$burnin + as.double(s$thin) * seq_len(k)))
}

trace_caption <- function(x, v) {
  s <- x$settings
  caption <- if (!s$sequential) {
    "independent draws"
  } else if (construction_is(s, "from_hub")) {
    "ends of independent runs from a hub, by run (not a path)"
  } else if (construction_is(s, "path")) {
    sprintf("path through x: %s null values before it, %s after",
            fmt_count(s$position), fmt_count(s$nsim - s$position))
  } else if (s$chains > 1) {
    sprintf("%d chains from x", s$chains)
  } else {
    "one chain from x"
  }
  if (s$sequential && construction_is(s, "from_x") && s$burnin > 0) {
    caption <- paste0(caption, sprintf("; burn-in of %s steps shaded", fmt_count(s$burnin)))
  }
  paste0(caption, infinite_caption(v, "marked on the edge"))
}

# One statistic along its chains, or along the serial path through `x`.
panel_trace <- function(x, i, col_observed, main = names(x$observed)[i], xlab = NULL,
                        ylab = "null value", ...) {
  user <- user_graphics(list(...))
  restore <- set_user_par(user$par)
  on.exit(restore())
  s <- x$settings
  v <- x$null[i, ]
  obs <- x$observed[[i]]
  if (!any(is.finite(v))) {
    empty_panel(main, if (all(is.na(v))) "no null values (all NA)" else "no finite null values")
    return(invisible())
  }
  serial <- s$sequential && construction_is(s, "path")
  hub <- construction_is(s, "from_hub")
  steps <- trace_steps(s)
  ranges <- if (serial) list(seq_along(v)) else chain_ranges(s)
  if (is.null(xlab)) {
    xlab <- if (!s$sequential) "null matrix" else if (hub) "run" else "step of the chain"
  }
  finite <- c(v, obs)[is.finite(c(v, obs))]
  whole <- all(is_whole(finite))
  # An axis of counts starts at 0 (axis_ticks()).
  yticks <- if (is.null(user$ylim)) {
    axis_ticks(finite_range(v, obs), whole = whole, side = 2,
               from = if (whole && all(finite >= 0)) 0 else -Inf)
  } else {
    axis_ticks(user$ylim, whole = whole, side = 2, inside = TRUE)
  }
  # Steps are no measurement to keep inside the ticks: the axis spans the
  # run, and its ticks are those that fall in it.
  xlim <- user$xlim %||% round_out(range(steps, if (s$sequential) 0))
  # The observed line's label goes in the right margin, clear of the chains.
  right <- 1.2 + graphics::strwidth("observed", units = "inches", cex = label_cex) /
    (graphics::par("mai")[1] / graphics::par("mar")[1])
  caption <- set_margins(yticks, trace_caption(x, v), right = right,
                         x_last = tick_labels(xlim), main = main, xlab = xlab, ylab = ylab,
                         main_cex = user$main_cex)
  graphics::plot.new()
  ylim <- user$ylim %||% range(yticks)
  window <- utils::modifyList(list(xlim = xlim, ylim = ylim), user$window)
  do.call(graphics::plot.window, window)
  # Each chain has a colour, named in a legend; independent draws and the
  # runs from a hub are one series.
  chains <- s$sequential && !serial && !hub && s$chains > 1
  cols <- if (chains) chain_colours(s$chains) else rep("grey30", length(ranges))
  legend <- if (chains) chain_legend(s$chains, cols)
  # The top of the panel keeps rows for the legend, or for the label of `x`.
  rows <- if (serial) label_rows(1) else if (chains) label_rows(legend$rows) else 0
  ylim[2] <- ylim[2] + diff(ylim) * 1.08 * rows / (1 - rows)
  window$ylim <- ylim
  do.call(graphics::plot.window, window)
  usr <- graphics::par("usr")
  xticks <- axis_ticks(xlim, whole = TRUE, side = 1, inside = TRUE)
  band <- NULL
  if (s$sequential && !serial && s$burnin > 0) {
    # However short the burn-in is next to the run, its band stays visible.
    band <- c(0, max(s$burnin, 0.04 / graphics::par("pin")[1] * diff(usr[1:2])))
    graphics::rect(band[1], usr[3], band[2], usr[4], col = "grey90", border = NA)
  }
  for (k in seq_along(ranges)) {
    idx <- ranges[[k]]
    at <- steps[idx]
    y <- v[idx]
    if (serial && is.finite(obs)) {
      # The path runs through x, at step 0.
      before <- at < 0
      at <- c(at[before], 0, at[!before])
      y <- c(y[before], obs, y[!before])
    }
    graphics::lines(at, y, col = cols[k], lwd = 0.8)
    mark_infinite(steps[idx], v[idx], cols[k])
  }
  minor <- draw_axes(xticks, yticks, attr(caption, "xlab"), attr(caption, "ylab"))
  # The axis line covers the whole run, beyond its first and last ticks.
  graphics::axis(1, at = xlim, labels = FALSE, lwd.ticks = 0)
  # (An observed value beyond a user's `ylim` has no line to label.)
  if (is.finite(obs) && obs >= usr[3] && obs <= usr[4]) {
    graphics::abline(h = obs, col = col_observed, lwd = 2)
    graphics::text(usr[2], obs, "observed", pos = 4, offset = 0.3, cex = label_cex,
                   col = col_observed, xpd = TRUE)
  }
  if (serial) {
    graphics::segments(0, usr[3], 0, usr[4] - diff(usr[3:4]) * rows, col = col_observed,
                       lty = 3)
    if (is.finite(obs)) {
      graphics::points(0, obs, pch = 21, cex = 1.1, col = "white", bg = col_observed, lwd = 1)
    }
    graphics::text(0, usr[4] - diff(usr[3:4]) * rows / 2, "x", cex = label_cex * 1.1,
                   col = col_observed, font = 2)
  }
  if (chains) {
    graphics::legend(mean(usr[1:2]), usr[4], legend$labels, col = cols, lwd = 1.5,
                     ncol = legend$ncol, xjust = 0.5, yjust = 1, bty = "n", cex = label_cex,
                     seg.len = 1.2, x.intersp = 0.5, text.width = legend$text_width)
  }
  panel_title(caption)
  invisible(list(steps = steps, xlim = xlim, xticks = xticks, minor = minor, yticks = yticks,
                 band = band, legend = legend$labels))
}

# A legend of `k` chains that fits the width of the panel: as many columns
# as fit, as legend() itself measures them, and the rows they take.
chain_legend <- function(k, cols) {
  labels <- paste("chain", seq_len(k))
  text_width <- max(graphics::strwidth(labels, cex = label_cex))
  room <- 0.95 * diff(graphics::par("usr")[1:2])
  fits <- function(ncol) {
    graphics::legend(0, 0, labels, col = cols, lwd = 1.5, ncol = ncol, bty = "n",
                     cex = label_cex, seg.len = 1.2, x.intersp = 0.5, text.width = text_width,
                     plot = FALSE)$rect$w <= room
  }
  ncol <- k
  while (ncol > 1 && !fits(ncol)) ncol <- ncol - 1
  list(labels = labels, ncol = ncol, rows = ceiling(k / ncol), text_width = text_width)
}

# Limits stretched to a round number just beyond them (within 5% of the
# range), so that a run of 199,800 steps ends its axis at 200,000.
round_out <- function(lim) {
  span <- diff(lim)
  if (span == 0) {
    return(lim)
  }
  at <- pretty(lim)
  up <- at[at >= lim[2]][1]
  down <- rev(at[at <= lim[1]])[1]
  if (!is.na(up) && up - lim[2] <= 0.05 * span) lim[2] <- up
  if (!is.na(down) && lim[1] - down <= 0.05 * span) lim[1] <- down
  lim
}

chain_colours <- function(k) grDevices::hcl.colors(k, "Dark 3")
