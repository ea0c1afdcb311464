#' Plot a null-model test
#'
#' `plot()` draws, for every statistic of a test made by [null_test()], its
#' null distribution with the observed value as a vertical line. A statistic
#' whose values are all whole numbers gets a histogram with one bar per value
#' (or per bin of whole values when there are many); any other statistic a
#' density curve. The null values that count towards the p-value, those at
#' least as extreme as the observed one in the direction of the alternative
#' (for a two-sided test, on the side where the observed value lies), are
#' shaded, and dashed lines mark the null quantiles of the alternative.
#'
#' `type = "trace"` draws every statistic along the chain instead: the null
#' values in the order they were drawn, one line per chain, against the step
#' of the algorithm at which each was taken, with the observed value as a
#' horizontal line. A chain that still drifts, or that hardly moves from one
#' sample to the next, shows it here; see also [burnin_trace()] and the
#' effective sample size in [summary()][morvane_test]. For [c0cat()] and
#' [r0cat()], whose null matrices are independent, the values are drawn
#' against their number.
#'
#' Infinite values (see *Infinite values* in [null_test()]) have no place on
#' an axis: a null panel draws the finite values and its caption says how
#' many were at `-Inf` or `Inf`, an infinite observed value is an arrow to the
#' side where it lies, and a trace marks infinite values by small triangles on
#' the edge of the panel.
#'
#' Each statistic has a panel of its own, at most `per_page` on a page.
#'
#' @param x A test made by [null_test()].
#' @param type `"null"` (the default) for the null distribution, or `"trace"`
#'   for the chain.
#' @param which The statistics to draw, by name or number; all by default.
#' @param per_page The most panels on one page; further panels go to further
#'   pages (asking before each one on an interactive device).
#' @param col_observed The colour of the observed value.
#' @param ... Further graphical parameters for every panel, such as `xlab`
#'   or `main`.
#'
#' @return `x`, invisibly.
#' @seealso [null_test()].
#' @export
#' @examples
#' agreement <- function(m) sum(m[-1, ] == m[-nrow(m), ])
#' x <- matrix(c(1, 1, 2, 3, 3, 2, 1, 3, 1, 2, 2, 3, 3, 2, 1, 3,
#'               2, 1, 1, 3, 2, 3, 3, 1, 3, 1, 1, 2, 2, 3, 3, 1), 4, byrow = TRUE)
#' set.seed(1)
#' test <- null_test(x, agreement, nsim = 199, burnin = 50, thin = 5,
#'                alternative = "greater")
#' plot(test)
#' plot(test, type = "trace")
plot.morvane_test <- function(x, type = c("null", "trace"), which = NULL, per_page = 4,
                              col_observed = "#B2182B", ...) {
  type <- check_choice(type, c("null", "trace"), "type")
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
  if (!is.numeric(per_page) || length(per_page) != 1 || is.na(per_page) || per_page < 1) {
    abort_arg(sprintf("`per_page` must be a number of 1 or more, not %s.", describe(per_page)))
  }
  n <- length(which)
  on_page <- min(n, floor(per_page))
  layout <- switch(as.character(on_page), "1" = c(1, 1), "2" = c(1, 2), "3" = c(1, 3),
                   c(ceiling(on_page / ceiling(sqrt(on_page))), ceiling(sqrt(on_page))))
  old <- graphics::par(
    mfrow = layout, mar = c(4.2, 4.2, 3.4, 1), mgp = c(2.6, 0.7, 0), las = 1,
    ask = n > on_page && grDevices::dev.interactive()
  )
  on.exit(graphics::par(old))
  # mfrow shrinks the text of three or more panels to two thirds; a little
  # less keeps labels legible in a README-sized figure.
  if (on_page > 1) graphics::par(cex = 0.85)
  for (i in which) {
    if (type == "null") {
      panel_null(x, i, col_observed, ...)
    } else {
      panel_trace(x, i, col_observed, ...)
    }
  }
  invisible(x)
}

col_null <- "grey78"
col_tail <- "#F4A582"

# One statistic's null distribution.
panel_null <- function(x, i, col_observed, main = names(x$observed)[i],
                       xlab = "null values", ...) {
  all_v <- x$null[i, ]
  # Infinite values have no place on the axis: the panel draws the finite
  # ones and says how many others there are.
  v <- all_v[is.finite(all_v)]
  obs <- x$observed[[i]]
  if (length(v) == 0) {
    empty_panel(main, if (all(is.na(all_v))) "no null values (all NA)" else "no finite null values")
    return()
  }
  both <- c(v, obs[is.finite(obs)])
  # Bars for whole numbers, of the magnitudes that print in full.
  whole <- all(is_whole(both) & abs(both) < 1e15)
  tail <- tail_side(x, i)
  q <- x$quantiles[i, ]
  xr <- finite_range(v, obs, q)
  if (whole || length(v) < 2 || isTRUE(x$no_spread[i])) {
    br <- whole_breaks(v, obs)
    h <- graphics::hist(v, breaks = br, plot = FALSE)
    mids <- h$mids
    shaded <- if (is.na(tail)) rep(FALSE, length(mids)) else if (tail == "greater") {
      h$breaks[-1] > obs
    } else {
      h$breaks[-length(h$breaks)] < obs
    }
    xlim <- range(xr, br) + c(-0.5, 0.5) * max(1, diff(br[1:2]))
    graphics::plot(NA, xlim = xlim, ylim = c(0, max(h$counts) * 1.08), xlab = xlab,
                   ylab = "null matrices", main = "", bty = "n", yaxs = "i", ...)
    graphics::rect(h$breaks[-length(h$breaks)], 0, h$breaks[-1], h$counts,
                   col = ifelse(shaded, col_tail, col_null), border = "white", lwd = 0.5)
  } else {
    d <- stats::density(v)
    xlim <- range(xr, d$x)
    graphics::plot(NA, xlim = xlim, ylim = c(0, max(d$y) * 1.08), xlab = xlab,
                   ylab = "density", main = "", bty = "n", yaxs = "i", ...)
    graphics::polygon(c(d$x[1], d$x, d$x[length(d$x)]), c(0, d$y, 0),
                      col = col_null, border = NA)
    if (!is.na(tail)) {
      in_tail <- if (tail == "greater") d$x >= obs else d$x <= obs
      if (any(in_tail)) {
        tx <- d$x[in_tail]
        ty <- d$y[in_tail]
        graphics::polygon(c(tx[1], tx, tx[length(tx)]), c(0, ty, 0),
                          col = col_tail, border = NA)
      }
    }
    graphics::lines(d$x, d$y, col = "grey40")
    graphics::rug(v, col = "grey40", ticksize = 0.02)
  }
  # The quantiles that bound the alternative's tails, labelled, and the
  # observed value.
  crit <- q[names(q) != "50%"]
  crit <- crit[is.finite(crit)]
  usr <- graphics::par("usr")
  top <- usr[4]
  graphics::abline(v = crit, lty = 2, col = "grey35")
  graphics::text(crit, top, names(crit), pos = 4, offset = 0.2, cex = 0.7, col = "grey35",
                 xpd = TRUE)
  if (is.finite(obs)) {
    graphics::abline(v = obs, col = col_observed, lwd = 2.5)
    graphics::text(obs, top * 0.94, "observed", pos = if (obs > mean(xlim)) 2 else 4,
                   offset = 0.3, cex = 0.75, col = col_observed, xpd = TRUE)
  } else if (is.infinite(obs)) {
    # Off the axis: an arrow to the side where it lies.
    edge <- if (obs > 0) usr[2] else usr[1]
    from <- edge - sign(obs) * 0.12 * diff(usr[1:2])
    graphics::arrows(from, top * 0.88, edge, top * 0.88, length = 0.08, col = col_observed,
                     lwd = 2)
    graphics::text(from, top * 0.88, paste("observed", fmt_one(obs, 4)),
                   pos = if (obs > 0) 2 else 4, offset = 0.3, cex = 0.75, col = col_observed)
  }
  panel_title(main, paste0(panel_caption(x, i), infinite_caption(all_v)))
}

# The range of the finite values among those given, for an axis; c(0, 1) when
# there is none.
finite_range <- function(...) {
  v <- c(...)
  v <- v[is.finite(v)]
  if (length(v)) range(v) else c(0, 1)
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

panel_title <- function(main, caption) {
  graphics::title(main = main, line = 1.6, cex.main = 1.05)
  graphics::mtext(caption, side = 3, line = 0.4, cex = 0.75, col = "grey25")
}

# Which tail counts towards the p-value: the alternative's, or for a two-sided
# test the one with the smaller one-sided p-value.
tail_side <- function(x, i) {
  if (is.na(x$p[i])) {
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

panel_caption <- function(x, i) {
  p <- fmt_p(x$p[i])
  alt <- switch(x$alternative, two.sided = "two-sided", greater = "greater", less = "less")
  sprintf("p = %s (%s), SES %s", p, alt, fmt_ses(x$ses[i]))
}

empty_panel <- function(main, message) {
  graphics::plot.new()
  panel_title(main, "")
  graphics::text(0.5, 0.5, message, col = "grey40")
}

# One statistic along its chains.
panel_trace <- function(x, i, col_observed, main = names(x$observed)[i], xlab = NULL, ...) {
  s <- x$settings
  v <- x$null[i, ]
  obs <- x$observed[[i]]
  if (!any(is.finite(v))) {
    empty_panel(main, if (all(is.na(v))) "no null values (all NA)" else "no finite null values")
    return()
  }
  ends <- cumsum(s$chain_sizes)
  starts <- ends - s$chain_sizes + 1
  at <- if (s$sequential) {
    function(k) s$burnin + s$thin * seq_len(k)
  } else {
    function(k) seq_len(k)
  }
  if (is.null(xlab)) xlab <- if (s$sequential) "step of the chain" else "null matrix"
  xlim <- c(if (s$sequential) 0 else 1, max(at(max(s$chain_sizes))))
  ylim <- finite_range(v, obs)
  cols <- if (s$chains == 1) "grey30" else chain_colours(s$chains)
  graphics::plot(NA, xlim = xlim, ylim = ylim, xlab = xlab, ylab = "null value",
                 main = "", bty = "n", xaxt = "n", ...)
  step_axis()
  if (s$sequential && s$burnin > 0) {
    graphics::rect(0, ylim[1] - diff(ylim), s$burnin, ylim[2] + diff(ylim),
                   col = "grey94", border = NA)
  }
  for (k in seq_along(ends)) {
    graphics::lines(at(s$chain_sizes[k]), v[starts[k]:ends[k]], col = cols[k], lwd = 0.8)
    mark_infinite(at(s$chain_sizes[k]), v[starts[k]:ends[k]], cols[k])
  }
  if (is.finite(obs)) graphics::abline(h = obs, col = col_observed, lwd = 2.5)
  caption <- if (s$chains > 1) sprintf("%d chains, one colour each", s$chains) else "one chain"
  if (s$sequential && s$burnin > 0) caption <- paste0(caption, "; burn-in shaded")
  caption <- paste0(caption, infinite_caption(v, "marked on the edge"))
  panel_title(main, caption)
}

# An x axis of step counts written out in full (20,000 rather than 2e+04).
step_axis <- function() {
  at <- graphics::axTicks(1)
  graphics::axis(1, at = at, labels = formatC(at, format = "d", big.mark = ","))
}

chain_colours <- function(k) grDevices::hcl.colors(k, "Dark 3")
