# The layout every panel of the package's figures shares, whatever it draws: the
# pages and the files they go to, the grid of panels on a page and the size of
# their text, the user's graphical parameters, the units and ticks of the axes,
# margins fitted to the titles and captions, and the marks of infinite values,
# which no axis holds. Nothing here knows a test or a trace.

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

# Lays the device out for `n` panels of `type` (figure_grid()), each with
# the margins `mar` and the axis lines `mgp`, their text shrunk to their size
# (panel_cex()), asking before each page on a screen when there are several.
# Returns the grid and the parameters it replaced (`old`), which the caller
# puts back.
set_page <- function(n, type, mar, mgp, per_page = NULL) {
  grid <- figure_grid(n, graphics::par("din"), type, per_page)
  old <- graphics::par(
    mfrow = grid, mar = mar, mgp = mgp, las = 1,
    ask = n > prod(grid) && grDevices::dev.interactive()
  )
  graphics::par(cex = panel_cex(grid))
  list(grid = grid, old = old)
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

unit_label <- function(label, unit) {
  if (unit == 1) label else sprintf("%s (x %s)", label, format(unit, digits = 1, scientific = TRUE))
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

# The share of the plot's height that `n` rows of small labels take, the
# rows being the top of the panel.
label_rows <- function(n) {
  row <- 1.8 * graphics::strheight("0%", units = "inches", cex = label_cex)
  min(0.35, n * row / graphics::par("pin")[2])
}

label_cex <- 0.75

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

empty_panel <- function(main, message) {
  lines <- set_margins(c(0, 1), "", main = main)
  graphics::plot.new()
  panel_title(lines)
  graphics::text(0.5, 0.5, message, col = "grey40")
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
