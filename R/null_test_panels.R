# The panels of a test's figure: a statistic's null distribution (panel_null())
# and its values along the chain (panel_trace()), with their captions and labels.
# The page, the margins and the axes are the layout's (R/plot_layout.R).

col_null <- "grey78"
col_tail <- "#F4A582"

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
  tail <- tail_side(x, i)
  null <- null_shape(x, i, v, kind, tail)
  if (is.null(ylab)) ylab <- if (null$whole_y) "null matrices" else "density"
  ylim <- if (is.null(user$ylim)) c(0, null$top) else user$ylim
  yticks <- axis_ticks(ylim, whole = null$whole_y, side = 2, inside = !is.null(user$ylim))
  caption <- set_margins(yticks, paste0(panel_caption(x, i, null$shaded), infinite_caption(all_v)),
                         x_last = tick_labels(pretty(user$xlim %||% null$span)), main = main,
                         xlab = xlab, ylab = ylab, main_cex = user$main_cex)
  graphics::plot.new()
  win <- null_window(null, user, ylim)
  yticks <- yticks[yticks <= win$ylim[2]]
  draw_null(null, obs, tail)
  draw_axes(win$xticks, yticks, attr(caption, "xlab"), attr(caption, "ylab"), from = null$from)
  graphics::abline(v = null$crit, lty = 2, col = "grey35")
  marks <- draw_observed(obs, win, col_observed)
  panel_title(caption)
  invisible(list(kind = kind, spike = null$spike, shaded = null$shaded, xticks = win$xticks,
                 yticks = yticks, labels = marks$labels, observed_top = marks$line_top,
                 caption = caption, mar = graphics::par("mar")))
}

# What a panel of the finite null values `v` of statistic `i` draws, worked
# out before anything is drawn: bars, a spike or a density; the values that
# count towards the p-value on the side `tail`; the quantiles of the
# alternative; the span of the x axis and the height of the y axis that hold
# them all, and the tick below which an axis of counts has none (`from`).
null_shape <- function(x, i, v, kind, tail) {
  obs <- x$observed[[i]]
  bars <- kind == "bars"
  spike <- !bars && all(ties(v, v[1]))
  # The null values that count towards the p-value are the shaded ones; a
  # tail without any is not shaded, nor said to be.
  counted <- in_tail(v, obs, tail)
  q <- x$quantiles[i, ]
  crit <- q[names(q) != "50%"]
  crit <- crit[is.finite(crit)]
  span <- finite_range(v, obs, crit)
  # Counts, and other whole numbers none of which is below 0, have an axis
  # from 0 on: the half bar below 0 has no tick of its own.
  from <- if (bars && all(c(v, crit, obs[is.finite(obs)]) >= 0)) 0 else -Inf
  shape <- list(v = v, bars = bars, spike = spike, whole_y = bars || spike, counted = counted,
                shaded = any(counted), crit = crit, from = from)
  if (bars) {
    shape$breaks <- whole_breaks(v, obs)
    shape$hist <- graphics::hist(v, breaks = shape$breaks, plot = FALSE)
    span <- range(span, shape$breaks)
    shape$top <- max(shape$hist$counts)
  } else if (spike) {
    shape$top <- length(v)
  } else {
    shape$density <- null_density(v, span)
    span <- range(span, shape$density$x)
    shape$top <- max(shape$density$y)
  }
  shape$span <- span
  shape
}

# The plot window of a null panel (null_shape()) up to `ylim`, or the user's
# limits, and above it the rows of labels over the highest bar: the quantiles
# (two rows when their labels would meet), then the observed value, so that
# no label ever lies on another or on a bar. The rows are known once the x
# axis is. Returns the x ticks, the labels of the quantiles, the rows and the
# window's y limits.
null_window <- function(null, user, ylim) {
  if (is.null(user$xlim)) {
    xticks <- axis_ticks(null$span, whole = null$bars, side = 1, from = null$from)
    xlim <- range(xticks, if (null$bars) null$breaks)
  } else {
    xlim <- user$xlim
    xticks <- axis_ticks(xlim, whole = null$bars, side = 1, inside = TRUE)
  }
  window <- utils::modifyList(list(xlim = xlim, ylim = ylim, yaxs = "i"), user$window)
  do.call(graphics::plot.window, window)
  quantiles <- quantile_labels(null$crit)
  n_rows <- max(c(0, quantiles$row)) + 1
  rows <- label_rows(n_rows)
  window$ylim <- c(ylim[1], ylim[1] + diff(ylim) / (1 - rows))
  do.call(graphics::plot.window, window)
  list(xticks = xticks, quantiles = quantiles, n_rows = n_rows, rows = rows, ylim = window$ylim)
}

# The null values of a panel (null_shape()), the tail that counts towards the
# p-value shaded.
draw_null <- function(null, obs, tail) {
  v <- null$v
  if (null$bars) {
    h <- null$hist
    # Shaded bars are those that hold values counted towards the p-value.
    tail_bars <- seq_along(h$mids) %in% findInterval(v[null$counted], h$breaks)
    # White edges part bars that are wide enough to be seen apart; on narrow
    # ones they would eat the bars.
    usr <- graphics::par("usr")
    narrow <- diff(null$breaks[1:2]) / diff(usr[1:2]) * graphics::par("pin")[1] < 0.03
    graphics::rect(h$breaks[-length(h$breaks)], 0, h$breaks[-1], h$counts,
                   col = ifelse(tail_bars, col_tail, col_null),
                   border = if (narrow) NA else "white", lwd = 0.5)
  } else if (null$spike) {
    # A bar wider than the observed line, which may lie on it.
    half <- 0.045 * diff(graphics::par("usr")[1:2]) / graphics::par("pin")[1]
    graphics::rect(v[1] - half, 0, v[1] + half, null$top,
                   col = if (null$shaded) col_tail else col_null, border = NA)
  } else {
    d <- null$density
    graphics::polygon(c(d$x[1], d$x, d$x[length(d$x)]), c(0, d$y, 0),
                      col = col_null, border = NA)
    if (null$shaded) {
      in_shade <- in_tail(d$x, obs, tail)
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
}

# The observed line and the labels in the rows over the bars that
# null_window() made (`win`). Returns the labels and the top of the line.
draw_observed <- function(obs, win, col_observed) {
  usr <- graphics::par("usr")
  n_rows <- win$n_rows
  row_y <- usr[4] - diff(usr[3:4]) * win$rows * (seq_len(n_rows) - 0.5) / n_rows
  # The observed line ends at the top of its label's row, under the rows of
  # the quantiles' labels, which it thus never crosses.
  line_top <- usr[4] - diff(usr[3:4]) * win$rows * (n_rows - 1) / n_rows
  if (is.finite(obs)) {
    graphics::segments(obs, usr[3], obs, line_top, col = col_observed, lwd = 2.5, lend = 1)
  }
  quantiles <- win$quantiles
  if (!is.null(quantiles)) quantiles$y <- row_y[quantiles$row]
  labels <- rbind(quantiles[setdiff(names(quantiles), "row")],
                  observed_label(obs, row_y[n_rows], col_observed))
  draw_labels(labels)
  list(labels = labels, line_top = line_top)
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

# Which of `v` count towards the p-value on the side `tail` (tail_side()):
# those at least as extreme as `obs`, ties among them. None without a tail.
in_tail <- function(v, obs, tail) {
  if (is.na(tail) || is.na(obs)) {
    return(rep(FALSE, length(v)))
  }
  beyond <- if (tail == "greater") v > obs else v < obs
  beyond | ties(v, obs)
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
  if (!is.null(x$decision) && !is.na(x$decision[i])) {
    caption <- paste0(caption, sprintf("; %s at %s%s", x$decision[i], fmt_plain(x$settings$decide),
                                       if (x$decision[i] == "undecided") "" else
                                         sprintf(" after %s null values", fmt_count(x$settings$decided[i]))))
  }
  caption
}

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
  path <- trace_lines(s, length(v))
  if (is.null(xlab)) {
    xlab <- if (!s$sequential) "null matrix" else if (path$hub) "run" else "step of the chain"
  }
  yticks <- trace_yticks(v, obs, user$ylim)
  # Steps are no measurement to keep inside the ticks: the axis spans the
  # run, and its ticks are those that fall in it.
  xlim <- user$xlim %||% round_out(range(path$steps, if (s$sequential) 0))
  # The observed line's label goes in the right margin, clear of the chains.
  right <- 1.2 + graphics::strwidth("observed", units = "inches", cex = label_cex) /
    (graphics::par("mai")[1] / graphics::par("mar")[1])
  caption <- set_margins(yticks, trace_caption(x, v), right = right,
                         x_last = tick_labels(xlim), main = main, xlab = xlab, ylab = ylab,
                         main_cex = user$main_cex)
  graphics::plot.new()
  win <- trace_window(path, xlim, user$ylim %||% range(yticks), user$window, s$chains)
  xticks <- axis_ticks(xlim, whole = TRUE, side = 1, inside = TRUE)
  band <- draw_trace_lines(path, v, obs, s)
  minor <- draw_axes(xticks, yticks, attr(caption, "xlab"), attr(caption, "ylab"))
  # The axis line covers the whole run, beyond its first and last ticks.
  graphics::axis(1, at = xlim, labels = FALSE, lwd.ticks = 0)
  draw_trace_marks(path, obs, win, col_observed)
  panel_title(caption)
  invisible(list(steps = path$steps, xlim = xlim, xticks = xticks, minor = minor, yticks = yticks,
                 band = band, legend = win$legend$labels))
}

# How the `n` null values of a test with settings `s` lie in a trace: on the
# serial path through `x` (`serial`), as the ends of runs from a hub (`hub`),
# or along forward chains, each of its own colour when they are several
# (`chains`); the step of every value, the values of each line (`ranges`) and
# the lines' colours.
trace_lines <- function(s, n) {
  serial <- s$sequential && construction_is(s, "path")
  hub <- construction_is(s, "from_hub")
  ranges <- if (serial) list(seq_len(n)) else chain_ranges(s)
  # Each chain has a colour, named in a legend; independent draws and the
  # runs from a hub are one series.
  chains <- s$sequential && !serial && !hub && s$chains > 1
  list(serial = serial, hub = hub, chains = chains, steps = trace_steps(s), ranges = ranges,
       cols = if (chains) chain_colours(s$chains) else rep("grey30", length(ranges)))
}

# The ticks of a trace's axis of values, over `ylim` when the user gives it.
trace_yticks <- function(v, obs, ylim) {
  finite <- c(v, obs)[is.finite(c(v, obs))]
  whole <- all(is_whole(finite))
  # An axis of counts starts at 0 (axis_ticks()).
  if (is.null(ylim)) {
    axis_ticks(finite_range(v, obs), whole = whole, side = 2,
               from = if (whole && all(finite >= 0)) 0 else -Inf)
  } else {
    axis_ticks(ylim, whole = whole, side = 2, inside = TRUE)
  }
}

# The plot window of a trace (trace_lines()) over `xlim` and `ylim`. Its top
# keeps rows for the legend of the `k` chains, or for the label of `x`: the
# share of the height they take is `rows`.
trace_window <- function(path, xlim, ylim, user_window, k) {
  window <- utils::modifyList(list(xlim = xlim, ylim = ylim), user_window)
  do.call(graphics::plot.window, window)
  legend <- if (path$chains) chain_legend(k, path$cols)
  rows <- if (path$serial) label_rows(1) else if (path$chains) label_rows(legend$rows) else 0
  ylim[2] <- ylim[2] + diff(ylim) * 1.08 * rows / (1 - rows)
  window$ylim <- ylim
  do.call(graphics::plot.window, window)
  list(legend = legend, rows = rows)
}

# The lines of a trace, one per chain, over the band of the burn-in; the
# serial path runs through `x` at step 0. Returns the band, NULL without one.
draw_trace_lines <- function(path, v, obs, s) {
  usr <- graphics::par("usr")
  band <- NULL
  if (s$sequential && !path$serial && s$burnin > 0) {
    # However short the burn-in is next to the run, its band stays visible.
    band <- c(0, max(s$burnin, 0.04 / graphics::par("pin")[1] * diff(usr[1:2])))
    graphics::rect(band[1], usr[3], band[2], usr[4], col = "grey90", border = NA)
  }
  for (k in seq_along(path$ranges)) {
    idx <- path$ranges[[k]]
    at <- path$steps[idx]
    y <- v[idx]
    if (path$serial && is.finite(obs)) {
      # The path runs through x, at step 0.
      before <- at < 0
      at <- c(at[before], 0, at[!before])
      y <- c(y[before], obs, y[!before])
    }
    graphics::lines(at, y, col = path$cols[k], lwd = 0.8)
    mark_infinite(path$steps[idx], v[idx], path$cols[k])
  }
  band
}

# The observed value's labelled line, the point of `x` on the serial path
# and the legend of the chains, the last two in the rows at the top of the
# window (trace_window(), `win`).
draw_trace_marks <- function(path, obs, win, col_observed) {
  usr <- graphics::par("usr")
  rows <- win$rows
  # (An observed value beyond a user's `ylim` has no line to label.)
  if (is.finite(obs) && obs >= usr[3] && obs <= usr[4]) {
    graphics::abline(h = obs, col = col_observed, lwd = 2)
    graphics::text(usr[2], obs, "observed", pos = 4, offset = 0.3, cex = label_cex,
                   col = col_observed, xpd = TRUE)
  }
  if (path$serial) {
    graphics::segments(0, usr[3], 0, usr[4] - diff(usr[3:4]) * rows, col = col_observed,
                       lty = 3)
    if (is.finite(obs)) {
      graphics::points(0, obs, pch = 21, cex = 1.1, col = "white", bg = col_observed, lwd = 1)
    }
    graphics::text(0, usr[4] - diff(usr[3:4]) * rows / 2, "x", cex = label_cex * 1.1,
                   col = col_observed, font = 2)
  }
  if (path$chains) {
    legend <- win$legend
    graphics::legend(mean(usr[1:2]), usr[4], legend$labels, col = path$cols, lwd = 1.5,
                     ncol = legend$ncol, xjust = 0.5, yjust = 1, bty = "n", cex = label_cex,
                     seg.len = 1.2, x.intersp = 0.5, text.width = legend$text_width)
  }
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

chain_colours <- function(k) grDevices::hcl.colors(k, "Dark 3")
