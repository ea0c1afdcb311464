# What a burn-in trace shows: print() names where each curve levels off and
# the burn-in it suggests, plot() draws each curve with its level and band,
# laid out as the traces of a test are (R/plot_layout.R).

#' @rdname burnin_trace
#' @param digits The number of significant digits shown.
#' @param ... Not used by `print()`; further graphical parameters for every
#'   panel of `plot()`, which take the place of the panel's own, as in
#'   [plot()][plot.morvane_test] of a test (`main`, `xlab`, `ylab`, `xlim`,
#'   `ylim`, `cex.main`, parameters of [par()]).
#' @export
print.morvane_burnin <- function(x, digits = 3, ...) {
  s <- x$settings
  width <- max(60, getOption("width") - 2)
  say <- function(...) cat(strwrap(sprintf(...), width = width), sep = "\n")
  say("Burn-in trace: one %s chain (%s) from x, %s steps, recorded every %s",
      s$algorithm, swaps_phrase(s$algorithm, s$swaps, 0L, s$by), fmt_count(s$steps),
      fmt_count(s$by))
  cat("\n")
  what <- curve_names(names(x$level))
  tab <- data.frame(
    curve = unname(what[names(x$level)]),
    "final level" = fmt(x$level, digits),
    band = paste0("+/- ", fmt(x$band, 2)),
    # A curve within its band from the first point shows no drift to level from.
    "levelled from step" = ifelse(is.na(x$settled), "not yet",
                                  ifelse(x$settled == x$trace$step[1], "never left its band",
                                         fmt_count(x$settled))),
    check.names = FALSE, stringsAsFactors = FALSE
  )
  print(tab, row.names = FALSE, right = FALSE)
  cat("\n")
  say(paste(
    "A curve is levelled from the first step after which it stays within the band:",
    "three times its noise (around a line through its last quarter) on either side of its",
    "final level (the mean of its last quarter)%s."
  ), if (is.null(s$tolerance) || s$tolerance == 0) "" else
    sprintf(", or %s%% of the level where that is wider", format(100 * s$tolerance)))
  unfinite <- vapply(x$trace[-1], function(y) sum(!is.finite(y)), 0)
  for (nm in names(unfinite)[unfinite > 0]) {
    say("%s of the %s points of %s are NA, NaN or infinite: its level and band use the finite ones, and it counts as outside the band at the others.",
        fmt_count(unfinite[[nm]]), fmt_count(nrow(x$trace)), unname(what[nm]))
  }
  b <- x$burnin
  if (isTRUE(x$level[["changed"]] == 0)) {
    cat("The chain never moved away from x: every step left the matrix as it was.\n")
  } else if (!is.na(b$value)) {
    say("A `burnin` of at least %s steps is suggested (a heuristic; check the chain with summary() and plot(type = \"trace\") of a null_test()).",
        fmt_count(b$value))
  } else if (anyNA(x$settled)) {
    say("Not levelled within %s steps: the run is too short to tell. Run at least %d x %s = %s steps.",
        fmt_count(s$steps), run_factor, fmt_count(s$steps), fmt_count(b$needed))
  } else {
    say("The run is too short to tell: the curves level off by step %s, and a run shorter than %d times that names too early a step. Run at least %d x %s = %s steps.",
        fmt_count(max(x$settled)), run_factor, run_factor, fmt_count(max(x$settled)),
        fmt_count(b$needed))
  }
  invisible(x)
}

# What each curve of a trace is, in words.
curve_names <- function(curves) {
  stats <- curves[curves != "changed"]
  c(changed = "fraction of cells that differ from x",
    stats::setNames(paste0("`", stats, "`"), stats))
}

#' @rdname burnin_trace
#' @export
plot.morvane_burnin <- function(x, ...) {
  curves <- names(x$trace)[-1]
  n <- length(curves)
  # Curves along a chain are laid out as the traces of a test are.
  page <- set_page(n, "trace", c(3.6, 4.2, 3.4, 1), c(2.3, 0.6, 0))
  on.exit(graphics::par(page$old))
  for (nm in curves) panel_levelling(x, nm, ...)
  # The height that holds every panel at the width of the device.
  least <- panel_shape$trace$least
  cols <- max(1, floor(graphics::par("din")[1] / least[1]))
  warn_pages(ceiling(n / prod(page$grid)), sprintf(
    ", or draw on a device at least %s inches high, which holds %s on one page",
    format(ceiling(n / cols) * least[2]), if (n == 2) "both panels" else sprintf("all %d panels", n)
  ))
  invisible(x)
}

# One curve of a trace with its level, band and levelling step. The axis
# is the curve's, and its ticks span every point: a band wider than the
# curve would squash it, and is then not drawn, the caption saying so.
# `...` are the user's graphical parameters (user_graphics()).
panel_levelling <- function(x, nm, main = NULL, xlab = "step of the chain", ylab = NULL, ...) {
  user <- user_graphics(list(...))
  restore <- set_user_par(user$par)
  on.exit(restore())
  tr <- x$trace
  changed <- nm == "changed"
  unit <- if (changed) 1 else plot_unit(tr[[nm]])
  y <- tr[[nm]] / unit
  lev <- x$level[[nm]] / unit
  band <- x$band[[nm]] / unit
  settled <- x$settled[[nm]]
  finite <- y[is.finite(y)]
  # A fraction of cells, or a count, has an axis from 0 on.
  from <- if (changed || (length(finite) && all(is_whole(finite) & finite >= 0))) 0 else -Inf
  at <- if (is.null(user$ylim)) {
    axis_ticks(if (changed) c(0, max(0.05, finite, lev, na.rm = TRUE)) else finite_range(y, lev),
               whole = !changed && length(finite) && all(is_whole(finite)), side = 2, from = from)
  } else {
    axis_ticks(user$ylim, side = 2, inside = TRUE)
  }
  ylim <- user$ylim %||% range(at)
  # A curve that never leaves its band shows no drift from x: its step 0 is
  # no levelling.
  within <- !is.na(settled) && settled == tr$step[1]
  wide <- band_spans_curve(y, lev, band)
  caption <- levelling_caption(x, nm, unit)
  if (is.null(main)) main <- if (changed) "Cells that differ from x" else nm
  if (is.null(ylab)) ylab <- if (changed) "fraction of cells" else unit_label("value", unit)
  xlim <- user$xlim %||% range(tr$step)
  caption <- set_margins(at, paste0(caption, infinite_caption(y, "marked on the edge")),
                         x_last = tick_labels(max(xlim)), main = main, xlab = xlab,
                         ylab = ylab, main_cex = user$main_cex)
  graphics::plot.new()
  do.call(graphics::plot.window, utils::modifyList(list(xlim = xlim, ylim = ylim), user$window))
  usr <- graphics::par("usr")
  steps <- if (is.null(user$xlim)) usr[1:2] + c(1, -1) * diff(usr[1:2]) * 0.04 / 1.08 else xlim
  draw_axes(axis_ticks(steps, whole = TRUE, side = 1, inside = TRUE), at,
            attr(caption, "xlab"), attr(caption, "ylab"))
  if (!is.na(lev)) {
    if (!wide) {
      graphics::rect(usr[1], max(lev - band, usr[3]), usr[2], min(lev + band, usr[4]),
                     col = "grey92", border = NA)
    }
    graphics::abline(h = lev, col = "grey50", lty = 2)
  }
  if (!is.na(settled) && !within) graphics::abline(v = settled, col = "#2166AC", lwd = 1.5)
  graphics::lines(tr$step, y, col = "grey60", lwd = 0.8)
  graphics::points(tr$step, y, pch = 16, cex = 0.4, col = "grey45")
  graphics::lines(tr$step, smoothed(y), col = "grey10", lwd = 1.6)
  mark_infinite(tr$step, y, "grey45")
  panel_title(caption)
  invisible(list(main = main, ylim = ylim, yticks = at, band_drawn = !is.na(lev) && !wide,
                 caption = caption))
}

# Where curve `nm` levels off, in words, its band in units of `unit`.
levelling_caption <- function(x, nm, unit = 1) {
  settled <- x$settled[[nm]]
  if (is.na(settled)) {
    "not levelled yet: run more steps"
  } else if (settled == x$trace$step[1]) {
    sprintf("never leaves its band (level +/- %s); no drift from x to see",
            fmt_one(x$band[[nm]] / unit, 2))
  } else if (x$settings$steps < run_factor * settled) {
    sprintf("levelled at step %s (blue), too late in the run to tell", fmt_count(settled))
  } else {
    sprintf("levelled from step %s (blue); band shaded", fmt_count(settled))
  }
}

# Whether the band around the level `lev` holds every finite point of the curve
# `y`: shaded, it would squash the curve into its middle.
band_spans_curve <- function(y, lev, band) {
  finite <- y[is.finite(y)]
  !is.na(lev) && length(finite) > 0 && lev - band <= min(finite) && lev + band >= max(finite)
}
