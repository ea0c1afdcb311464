# plot() of a null-model test, on tests built by hand from fixed null values
# (the figures from test_figures()), so that each case shows one fault.

# A test of `observed` against the null values `null` (one row per statistic),
# as null_test() would return it; `settings` overrides the chain's settings.
made_test <- function(observed, null, alternative = "two.sided", settings = list()) {
  null <- matrix(as.double(null), nrow = length(observed),
                 dimnames = list(names(observed), NULL))
  s <- utils::modifyList(list(
    algorithm = "curvecat", nsim = ncol(null), burnin = 0L, thin = 1L,
    swaps = "vertical", weights = c(row = FALSE, col = FALSE), chains = 1L,
    chain_sizes = ncol(null), sequential = TRUE
  ), settings)
  structure(
    c(list(observed = observed, null = null),
      suppressWarnings(morvane:::test_figures(observed, null, alternative)),
      list(alternative = alternative, settings = s, call = quote(null_test(x, f)))),
    class = "morvane_test"
  )
}

# Null values around 50 with a spread of about 4, whole numbers.
whole_null <- function(n = 200) 50 + round(4 * sin(seq_len(n) * 2.3))

test_that("one kind of panel for the whole figure: bars only when every value is whole", {
  fraction <- whole_null() / 7
  cases <- list(
    list(obs = c(a = 60, b = 40), null = rbind(whole_null(), whole_null() - 10), kind = "bars"),
    list(obs = c(a = 60, b = 40 / 7), null = rbind(whole_null(), fraction), kind = "density"),
    list(obs = c(a = 60.5, b = 40), null = rbind(whole_null(), whole_null()), kind = "density"),
    # Whole numbers beyond 1e15 do not print in full, so they get no bars.
    list(obs = c(a = 3e15), null = rbind(whole_null() * 1e14), kind = "density")
  )
  for (case in cases) {
    t <- made_test(case$obs, case$null)
    expect_identical(morvane:::figure_kind(t, seq_along(case$obs)), case$kind)
    local_device()
    graphics::par(mfrow = c(1, 2))
    kinds <- vapply(seq_along(case$obs), function(i) {
      morvane:::panel_null(t, i, morvane:::figure_kind(t, seq_along(case$obs)), "red")$kind
    }, "")
    expect_identical(unique(kinds), case$kind)
  }
  # The kind is chosen over the statistics drawn: the whole one alone has bars.
  mixed <- made_test(c(a = 60, b = 40 / 7), rbind(whole_null(), fraction))
  expect_identical(morvane:::figure_kind(mixed, 1), "bars")
})

test_that("the observed value lies inside the axis and its ticks, however far out", {
  for (obs in c(-1e4, 3, 49, 1e5)) {
    for (kind in c("whole", "fractional")) {
      v <- if (kind == "whole") whole_null() else whole_null() + 0.25
      t <- made_test(c(s = obs), rbind(v))
      local_device(3.5, 3)
      lay <- morvane:::panel_null(t, 1, morvane:::figure_kind(t, 1), "red")
      expect_gte(obs, min(lay$xticks))
      expect_lte(obs, max(lay$xticks))
      usr <- graphics::par("usr")
      expect_true(obs > usr[1] && obs < usr[2])
      plot(t, type = "trace")
      usr <- graphics::par("usr")
      expect_true(obs > usr[3] && obs < usr[4])
    }
  }
})

test_that("ticks of a whole-number statistic are whole, and every tick is labelled in full", {
  local_device(3.5, 3)
  # A narrow range, where pretty() would give halves.
  lay <- morvane:::panel_null(made_test(c(s = 4), rbind(c(3, 4, 4, 5, 3))), 1, "bars", "red")
  expect_true(all(lay$xticks == round(lay$xticks)))
  expect_true(all(lay$yticks == round(lay$yticks)))
  # Values of six digits along a chain of 200,000 steps.
  t <- made_test(c(s = 167975), rbind(160000 + whole_null(400) * 10),
                 settings = list(burnin = 200L, thin = 500L))
  for (size in list(c(7, 5), c(3.5, 3))) {
    local_device(size[1], size[2])
    lay <- morvane:::panel_trace(t, 1, "red")
    expect_true(all(lay$yticks == round(lay$yticks)))
    for (ticks in list(x = lay$xticks, y = lay$yticks)) {
      labels <- morvane:::tick_labels(ticks)
      expect_false(any(grepl("e[+-]", labels)))
      expect_true(all(grepl(",", labels[abs(ticks) >= 1000])))
    }
    # Neighbouring x labels, centred on their ticks, leave a gap between them.
    w <- graphics::strwidth(morvane:::tick_labels(lay$xticks), cex = graphics::par("cex.axis"))
    gaps <- diff(lay$xticks) - (w[-1] + w[-length(w)]) / 2
    expect_true(length(lay$xticks) >= 2 && all(gaps > 0))
  }
})

test_that("labels at the top never lie on each other, even without spread", {
  # The boxes of the labels a panel drew, in user units.
  boxes <- function(lab) {
    w <- graphics::strwidth(lab$text, cex = morvane:::label_cex)
    h <- graphics::strheight(lab$text, cex = morvane:::label_cex)
    off <- 0.25 * graphics::strwidth("m", cex = morvane:::label_cex)
    left <- ifelse(lab$pos == 2, lab$x - off - w, lab$x + off)
    cbind(left, left + w, lab$y - h / 2, lab$y + h / 2)
  }
  overlap <- function(a, b) a[1] < b[2] && b[1] < a[2] && a[3] < b[4] && b[3] < a[4]
  cases <- list(
    flat = made_test(c(s = 5), rbind(rep(5, 50))),
    flat_obs_apart = made_test(c(s = 7), rbind(rep(5, 50)), "greater"),
    near = made_test(c(s = 51), rbind(whole_null())),
    one_value = made_test(c(s = 2.5), rbind(2.5), "less"),
    # Quantiles close together near the left edge: both labels go right of
    # their lines, so the upper one takes a row of its own.
    edge = made_test(c(s = 1000), rbind(10 + seq_len(200) %% 3))
  )
  for (name in names(cases)) {
    local_device(3.5, 3)
    lay <- morvane:::panel_null(cases[[name]], 1, morvane:::figure_kind(cases[[name]], 1), "red")
    b <- boxes(lay$labels)
    usr <- graphics::par("usr")
    for (j in seq_len(nrow(b))) {
      expect_true(b[j, 1] >= usr[1] && b[j, 2] <= usr[2], label = paste(name, lay$labels$text[j]))
      for (k in seq_len(j - 1)) expect_false(overlap(b[j, ], b[k, ]), label = name)
    }
    expect_true("observed" %in% lay$labels$text)
    if (name == "edge") expect_identical(length(unique(lay$labels$y)), 3L)
  }
  # A panel too narrow for "observed" on either side of its line keeps the
  # label inside, off the tick labels.
  local_device(3.5, 3)
  graphics::par(mfrow = c(1, 4), cex = 0.75)
  lay <- morvane:::panel_null(cases$near, 1, "bars", "red")
  b <- boxes(lay$labels[lay$labels$text == "observed", ])
  usr <- graphics::par("usr")
  expect_true(b[1] >= usr[1] - 1e-9 * diff(usr[1:2]))
})

test_that("a trace draws every construction at its steps, and says which it is", {
  v <- rbind(whole_null(12))
  serial <- made_test(c(s = 60), v, settings = list(construction = "serial", position = 5L,
                                                    thin = 10L))
  forward <- made_test(c(s = 60), v, settings = list(burnin = 30L, thin = 10L, chains = 2L,
                                                     chain_sizes = c(6L, 6L)))
  draws <- made_test(c(s = 60), v, settings = list(algorithm = "c0cat", sequential = FALSE,
                                                   chains = 2L, chain_sizes = c(6L, 6L)))
  old <- forward
  old$settings$construction <- NULL
  cases <- list(
    list(t = serial, steps = c(-50, -40, -30, -20, -10, 10 * 1:7), caption = "5 null values before it, 7 after"),
    list(t = forward, steps = rep(30 + 10 * 1:6, 2), caption = "2 chains from x; burn-in of 30 steps"),
    list(t = old, steps = rep(30 + 10 * 1:6, 2), caption = "2 chains from x"),
    list(t = draws, steps = rep(1:6, 2), caption = "^independent draws$")
  )
  for (case in cases) {
    expect_equal(morvane:::trace_steps(case$t$settings), case$steps)
    expect_match(morvane:::trace_caption(case$t, case$t$null[1, ]), case$caption)
    local_device()
    lay <- morvane:::panel_trace(case$t, 1, "red")
    usr <- graphics::par("usr")
    expect_true(all(case$steps > usr[1] & case$steps < usr[2]))
    # The serial form has no burn-in band, whatever its settings say.
    expect_identical(is.null(lay$band), !identical(case$t, forward) && !identical(case$t, old))
  }
})

test_that("the burn-in band stays visible next to a long run", {
  t <- made_test(c(s = 60), rbind(whole_null(1000)),
                 settings = list(burnin = 10L, thin = 1000L))
  local_device(3.5, 3)
  lay <- morvane:::panel_trace(t, 1, "red")
  usr <- graphics::par("usr")
  expect_gte(diff(lay$band) / diff(usr[1:2]) * graphics::par("pin")[1], 0.03)
  expect_identical(lay$band[1], 0)
})

test_that("plot() draws odd tests without error: no spread, one value, infinite and NA values", {
  tests <- list(
    no_spread = made_test(c(a = 5, b = 5.5), rbind(rep(5, 30), rep(5.5, 30))),
    one_value = made_test(c(a = 3), rbind(7)),
    infinite = made_test(c(a = -Inf, b = 2.5), rbind(c(-Inf, 1:9, Inf), c(1:10, Inf) / 3), "less"),
    all_infinite = made_test(c(a = 1), rbind(rep(Inf, 5))),
    all_na = made_test(c(a = 1, b = 2), rbind(rep(NA, 5), 1:5)),
    serial_inf = made_test(c(a = Inf), rbind(c(1:5, -Inf, 1:4)),
                           settings = list(construction = "serial", position = 3L))
  )
  local_device()
  for (t in tests) {
    expect_silent(plot(t))
    expect_silent(plot(t, type = "trace"))
    expect_silent(plot(t, which = 1, per_page = 1, main = "one panel", xlab = "values"))
  }
  expect_identical(plot(tests$no_spread), tests$no_spread)
  expect_error(plot(tests$no_spread, which = "nope"), "`which` must name statistics of the test")
  expect_error(plot(tests$no_spread, which = 3), "`which` must be NULL, or names or numbers")
  expect_error(plot(tests$no_spread, type = "pairs"), "`type` must be one of \"null\", \"trace\"")
  expect_error(plot(tests$no_spread, per_page = 0), "`per_page` must be NULL or a number of 1 or more")
})

test_that("a test made by null_test() plots as it is", {
  x <- matrix(c(1, 2, 3, 1, 2, 2, 1, 1, 3, 3, 3, 2, 2, 1, 1, 2, 3, 3, 1, 2), 4)
  withr::local_seed(1)
  expect_warning(
    t <- null_test(x, function(m) c(n = sum(m[-1, ] == m[-4, ]), f = mean(m[, 1] == 1)),
                   nsim = 20, thin = 2, progress = FALSE),
    class = "morvane_warning_constant"
  )
  local_device()
  expect_silent(plot(t))
  expect_silent(plot(t, type = "trace"))
})

test_that("figures of values of any size draw, in a power of ten named on the axis", {
  v <- rbind(50 + 4 * sin(seq_len(60) * 2.3) + seq_len(60) / 100)
  for (unit in c(1e160, 1e-309)) {
    t <- made_test(c(s = 56 * unit), v * unit)
    expect_identical(morvane:::plot_unit(c(t$null, t$observed)), 10^floor(log10(56 * unit)))
    local_device()
    expect_no_error(plot(t))
    expect_no_error(plot(t, type = "trace"))
    lay <- morvane:::panel_null(morvane:::in_units(t, 1e1 * unit), 1, "density", "red")
    expect_true(all(is.finite(lay$xticks)))
  }
  expect_identical(morvane:::unit_label("null values", 1e-309), "null values (x 1e-309)")
  expect_identical(morvane:::plot_unit(c(3, 1e-200, 1e90)), 1)
  # A trace whose steps pass 2^31 - 1.
  long <- made_test(c(s = 56), v, settings = list(thin = 100000000L, burnin = 5L))
  expect_false(anyNA(morvane:::trace_steps(long$settings)))
  local_device()
  expect_no_error(plot(long, type = "trace"))
})


test_that("without per_page the layout follows the device's size", {
  cases <- list(
    list(n = 1, din = c(7, 5), type = "null", grid = c(1, 1)),
    list(n = 2, din = c(3.5, 3), type = "null", grid = c(1, 2)),
    list(n = 2, din = c(7, 5), type = "null", grid = c(1, 2)),
    list(n = 4, din = c(7, 5), type = "null", grid = c(2, 2)),
    list(n = 30, din = c(7, 5), type = "null", grid = c(2, 4)),
    list(n = 30, din = c(3.5, 3), type = "null", grid = c(1, 2)),
    list(n = 30, din = c(12, 9), type = "null", grid = c(5, 6)),
    # A trace is a long series: panels go one under the other.
    list(n = 2, din = c(7, 5), type = "trace", grid = c(2, 1)),
    list(n = 2, din = c(3.5, 3), type = "trace", grid = c(1, 1)),
    list(n = 30, din = c(7, 5), type = "trace", grid = c(2, 2))
  )
  for (case in cases) {
    expect_identical(morvane:::figure_grid(case$n, case$din, case$type), case$grid,
                     label = paste(case$n, case$type, paste(case$din, collapse = " x ")))
  }
  # per_page is the most panels on a page, whatever the device.
  expect_identical(morvane:::figure_grid(30, c(7, 5), "null", per_page = 4), c(2, 2))
  expect_identical(morvane:::figure_grid(30, c(7, 5), "null", per_page = 3), c(1, 3))
  expect_identical(morvane:::figure_grid(2, c(7, 5), "null", per_page = 9), c(1, 2))
  # Thirty statistics: four pages at 7 x 5, eight with per_page = 4.
  t <- made_test(stats::setNames(rep(60, 30), paste0("s", 1:30)),
                 matrix(whole_null(50), 30, 50, byrow = TRUE))
  expect_identical(plot_pdf(function() plot(t))$pages, 4L)
  expect_identical(plot_pdf(function() plot(t, per_page = 4))$pages, 8L)
  expect_identical(plot_pdf(function() plot(t, which = 1:2), 3.5, 3)$pages, 1L)
  # Text shrinks with the panels, to three quarters at the least.
  local_device(3.5, 3)
  expect_identical(morvane:::panel_cex(c(1, 1)), 1)
  expect_identical(morvane:::panel_cex(c(1, 2)), 0.75)
})

test_that("the values' axis is named after the statistic, and the caption names a shaded tail", {
  t <- made_test(c("agreement along rows" = 60, cols = 40),
                 rbind(whole_null(), whole_null() - 10), "greater")
  for (type in c("null", "trace")) {
    out <- plot_pdf(function() plot(t, type = type))$text
    expect_true(all(c("agreement along rows", "cols") %in% out), label = type)
    expect_false(any(grepl("null value", out, fixed = TRUE)), label = type)
  }
  # No null value reaches 60 (p = 1 / 201): nothing is shaded, and the
  # caption speaks of no shaded tail.
  expect_match(morvane:::panel_caption(t, 1), "^p = 0.00498 \\(greater\\); SES [0-9.]+$")
  local_device(3.5, 3)
  expect_false(morvane:::panel_null(t, 1, "bars", "red")$shaded)
  # The null values from 52 up count towards the p-value, and are shaded.
  reached <- made_test(c(s = 52), rbind(whole_null()), "greater")
  expect_match(morvane:::panel_caption(reached, 1), "^shaded tail: p = 0.[0-9]+ \\(greater\\); SES")
  expect_true(morvane:::panel_null(reached, 1, "bars", "red")$shaded)
  # A density beyond every null value is not shaded either, though its curve
  # reaches past the observed value.
  smooth <- made_test(c(s = 56.2), rbind(whole_null() + seq_len(200) / 1000), "greater")
  expect_true(max(smooth$null) < 56.2)
  lay <- morvane:::panel_null(smooth, 1, "density", "red")
  expect_false(lay$shaded)
  expect_false(any(grepl("shaded", lay$caption)))
  stopped <- t
  stopped$settings$stopped <- c("agreement along rows" = 26L, cols = NA)
  expect_match(morvane:::panel_caption(stopped, 1), "; stopped early: p from the first 26$")
  expect_false(grepl("stopped", morvane:::panel_caption(stopped, 2)))
  # A unit, for values of extreme size, goes with the name.
  out <- plot_pdf(function() plot(made_test(c(s = 56e160), rbind(whole_null() * 1e160))))$text
  expect_true("s (x 1e+161)" %in% out)
})

test_that("a caption is broken into lines that fit its panel, between its parts first", {
  local_device(3.5, 3)
  graphics::par(mfrow = c(1, 2), cex = 0.75)
  caption <- "shaded tail: p = 0.002 (two-sided); SES 7.21; 3 at -Inf not drawn"
  for (room in c(3, 1.5, 1, 0.6)) {
    lines <- morvane:::wrap_caption(caption, room)
    cex <- attr(lines, "cex")
    widths <- graphics::strwidth(lines, units = "inches", cex = cex)
    expect_true(all(widths <= room * 1.0001), label = paste("room", room))
    # Nothing is lost: the words are those of the caption, in order.
    words <- function(s) strsplit(gsub(";", "", paste(s, collapse = " ")), " ")[[1]]
    expect_identical(words(lines), words(caption))
  }
  expect_identical(length(morvane:::wrap_caption(caption, 3)), 1L)
  expect_identical(as.vector(morvane:::wrap_caption(caption, 1.5)),
                   c("shaded tail: p = 0.002 (two-sided)", "SES 7.21; 3 at -Inf not drawn"))
  expect_identical(morvane:::wrap_caption("", 1), character())
  # The top margin has a line for each line of the caption, above them the title.
  local_device(3.5, 3)
  graphics::par(mfrow = c(1, 2), cex = 0.75)
  lay <- morvane:::panel_null(made_test(c(s = 351), rbind(whole_null() + 250)), 1, "bars", "red")
  expect_gte(graphics::par("mar")[3], morvane:::caption_line(2)[["title"]] + 1)
})

test_that("a trace's x axis covers its whole path, and a panel of chains has a legend", {
  v <- rbind(whole_null(999))
  serial <- made_test(c(s = 60), v, settings = list(construction = "serial", position = 734L,
                                                    thin = 250L))
  forward <- made_test(c(s = 60), v, settings = list(burnin = 1140L, thin = 96L, chains = 3L,
                                                     chain_sizes = c(333L, 333L, 333L)))
  hub <- made_test(c(s = 60), v, settings = list(construction = "parallel"))
  for (size in list(c(7, 2.5), c(3.5, 3))) {
    local_device(size[1], size[2])
    lay <- morvane:::panel_trace(serial, 1, "red")
    expect_true(lay$xlim[1] <= -183500 && lay$xlim[2] >= 66250)
    ticks <- sort(c(lay$xticks, lay$minor))
    # No stretch of the path longer than the space between two ticks goes
    # without one.
    space <- diff(ticks[1:2])
    expect_lte(ticks[1] - lay$xlim[1], space)
    expect_lte(lay$xlim[2] - ticks[length(ticks)], space)
    expect_gte(length(ticks), 4)
  }
  # A trace the width of a 7 inch page labels at least four steps.
  expect_gte(length(lay$xticks), 2)
  local_device(7, 2.5)
  expect_gte(length(morvane:::panel_trace(serial, 1, "red")$xticks), 4)
  for (case in list(list(t = forward, legend = paste("chain", 1:3)),
                    list(t = serial, legend = NULL), list(t = hub, legend = NULL))) {
    local_device(3.5, 3)
    expect_identical(morvane:::panel_trace(case$t, 1, "red")$legend, case$legend)
  }
  out <- plot_pdf(function() plot(forward, type = "trace"))$text
  expect_true(all(paste("chain", 1:3) %in% out))
  # The legend of five chains keeps to the panel: one row at 7 in, more where
  # its keys do not fit side by side (at 3.5 in, "chain 3" ran off the panel).
  cols <- grDevices::hcl.colors(5, "Dark 3")
  for (width in c(7, 4, 3.5, 3.2)) {
    local_device(width, 3)
    graphics::plot.new()
    graphics::plot.window(c(0, 1), c(0, 1))
    lay <- morvane:::chain_legend(5, cols)
    drawn <- graphics::legend(0, 0, lay$labels, col = cols, lwd = 1.5, ncol = lay$ncol,
                              bty = "n", cex = morvane:::label_cex, seg.len = 1.2,
                              x.intersp = 0.5, text.width = lay$text_width, plot = FALSE)
    expect_lte(drawn$rect$w, diff(graphics::par("usr")[1:2]), label = paste(width, "in"))
    expect_equal(lay$rows, ceiling(5 / lay$ncol))
    if (width == 7) expect_equal(lay$ncol, 5)
  }
})

test_that("ticks too close for their labels are labelled every other one, the others marked", {
  local_device(7, 5)
  graphics::par(mfrow = c(2, 2), cex = 0.9)
  graphics::plot.new()
  # A path from -430,965 to 353,250 on a panel of 2.2 inches: labels of
  # "-400,000" need more than the 200,000 steps between pretty()'s ticks.
  lim <- c(-430965, 353250)
  graphics::plot.window(lim, c(0, 1))
  at <- morvane:::axis_ticks(lim, whole = TRUE, inside = TRUE)
  expect_identical(at, c(-4e5, 0))
  expect_identical(morvane:::draw_axes(at, c(0, 1), "step", "value"), c(-2e5, 2e5))
  # Ticks that span the values keep both ends.
  spanned <- morvane:::axis_ticks(c(-390000, 390000), whole = TRUE)
  expect_true(min(spanned) <= -390000 && max(spanned) >= 390000)
})

test_that("pages drawn to a file that keeps only the last are counted, with the ways to keep them", {
  skip_if_not(capabilities("png"))
  t <- made_test(stats::setNames(rep(60, 27), paste0("s", 1:27)),
                 matrix(whole_null(50), 27, 50, byrow = TRUE))
  dir <- withr::local_tempdir()
  png_device <- function(file, width = 7, height = 5) {
    grDevices::png(file.path(dir, file), width = width, height = height, units = "in", res = 30)
  }
  # 27 panels of eight a page at 7 x 5: four pages, and one file.
  png_device("all.png")
  w <- expect_warning(plot(t), class = "morvane_warning_pages")
  grDevices::dev.off()
  for (part in c("drew 4 pages", "\"all-%d.png\"", "8 panels fit on a page", "`which = 9:16`",
                 "`per_page`")) {
    expect_match(conditionMessage(w), part, fixed = TRUE)
  }
  expect_identical(list.files(dir), "all.png")
  # A page number in the file name writes every page: nothing to say.
  png_device("page%02d.png")
  expect_silent(plot(t))
  grDevices::dev.off()
  expect_identical(length(list.files(dir, "^page")), 4L)
  # One page, as per_page gives, or a device that keeps every page.
  png_device("one.png", 3.5, 3)
  expect_silent(plot(t, which = 1:2))
  grDevices::dev.off()
  png_device("one.png", 12, 9)
  expect_silent(plot(t, per_page = 27))
  grDevices::dev.off()
  expect_identical(plot_pdf(function() expect_silent(plot(t)))$pages, 4L)
  # knitr draws a chunk on a file device of its own and keeps every page.
  withr::local_options(knitr.in.progress = TRUE)
  grDevices::png(tempfile(), width = 3.5, height = 3, units = "in", res = 30)
  expect_silent(plot(t, type = "trace"))
  grDevices::dev.off()
})

test_that("a null of one value is a spike of all its null matrices, not a density", {
  for (alternative in c("two.sided", "less")) {
    t <- made_test(c(s = 2.5), rbind(rep(2.5, 30)), alternative)
    local_device(3.5, 3)
    lay <- morvane:::panel_null(t, 1, morvane:::figure_kind(t, 1), "red")
    expect_identical(lay$kind, "density")
    expect_true(lay$spike)
    # Its height is the number of its values, on an axis of whole numbers.
    expect_gte(max(lay$yticks), 30)
    expect_true(all(lay$yticks == round(lay$yticks)))
    out <- plot_pdf(function() plot(t), 3.5, 3)$text
    expect_true("null matrices" %in% out)
    expect_false("density" %in% out)
  }
  # Two values, or one beside infinite ones, as a figure of densities draws
  # them: a density for the first, a spike for the second.
  t <- made_test(c(a = 2.5, b = 1.5), rbind(c(2.5, 3.25, 2.75), c(1.5, 1.5, Inf)))
  local_device(3.5, 3)
  expect_false(morvane:::panel_null(t, 1, "density", "red")$spike)
  expect_true(morvane:::panel_null(t, 2, "density", "red")$spike)
})

test_that("an axis of counts starts at 0; one of other whole numbers goes where they go", {
  cases <- list(
    list(t = made_test(c(s = 0), rbind(rep(c(0, 1, 3), c(30, 20, 5)))), from = 0),
    list(t = made_test(c(s = 0), rbind(rep(0, 40))), from = 0),
    list(t = made_test(c(s = 2), rbind(rep(c(0, 2), 20)), "greater"), from = 0),
    list(t = made_test(c(s = -2), rbind(-3:3)), from = -3)
  )
  for (size in list(c(7, 5), c(3.5, 3))) {
    for (case in cases) {
      local_device(size[1], size[2])
      lay <- morvane:::panel_null(case$t, 1, "bars", "red")
      if (case$from == 0) {
        expect_identical(min(lay$xticks), 0)
        # The bar at 0 is drawn whole, though the axis starts at its middle.
        expect_lte(graphics::par("usr")[1], -0.5)
      } else {
        expect_lte(min(lay$xticks), case$from)
      }
      # A trace of counts has its axis from 0 as well.
      lay <- morvane:::panel_trace(case$t, 1, "red")
      if (case$from == 0) expect_identical(min(lay$yticks), 0) else expect_lt(min(lay$yticks), 0)
    }
  }
})

# The top of the lines drawn so far in colour `col` at x = `at`, from the
# device's display list: an abline() runs the height of the panel.
line_top <- function(col, at) {
  usr <- graphics::par("usr")
  tops <- numeric()
  for (entry in grDevices::recordPlot()[[1]]) {
    routine <- entry[[2]][[1]]$name
    a <- entry[[2]][-1]
    if (identical(routine, "C_abline") && identical(a[[6]], col) && isTRUE(all.equal(a[[4]], at))) {
      tops <- c(tops, usr[4])
    }
    if (identical(routine, "C_segments") && identical(a$col, col) && isTRUE(all.equal(a[[1]], at))) {
      tops <- c(tops, max(a[[2]], a[[4]]))
    }
  }
  max(tops)
}

test_that("no label of a quantile lies on the observed line", {
  # The observed line ends under the rows of the quantiles' labels. Cases: an
  # upper quantile at the right edge, whose label goes left over the observed
  # value, and quantiles on the observed value.
  cases <- list(
    edge = made_test(c(s = 4), rbind(rep(0:5, c(5, 20, 60, 60, 40, 15)))),
    on = made_test(c(s = 0), rbind(rep(0:1, c(115, 85)))),
    fraction = made_test(c(s = 53.4), rbind(whole_null() + 0.25))
  )
  spanned <- 0
  for (size in list(c(7, 5), c(3.5, 3))) {
    for (name in names(cases)) {
      local_device(size[1], size[2])
      grDevices::dev.control("enable")
      graphics::par(mfrow = c(1, 2), mar = c(4.2, 4.2, 3.4, 1), mgp = c(2.6, 0.7, 0),
                    cex = morvane:::panel_cex(c(1, 2)))
      t <- cases[[name]]
      obs <- t$observed[[1]]
      lay <- morvane:::panel_null(t, 1, morvane:::figure_kind(t, 1), "red")
      top <- line_top("red", obs)
      expect_gt(top, max(lay$yticks[lay$yticks <= graphics::par("usr")[4]]) * 0.5)
      q <- lay$labels[lay$labels$text != "observed", ]
      w <- graphics::strwidth(q$text, cex = morvane:::label_cex)
      h <- graphics::strheight(q$text, cex = morvane:::label_cex)
      left <- ifelse(q$pos == 2, q$x - w * 1.1, q$x)
      over <- left <= obs & left + w * 1.1 >= obs
      spanned <- spanned + sum(over)
      expect_true(all(q$y[over] - h[over] / 2 >= top), label = name)
    }
  }
  # The cases are those where a label spans the observed value.
  expect_gt(spanned, 0)
})

test_that("long names of statistics are broken in two rather than shrunk out of sight", {
  # In figures of pairs at 3.5 x 3, title and axis title stay at about their size.
  long <- "Anthyllis.vulneraria:Festuca.quadriflora"
  t <- made_test(stats::setNames(c(3, 4), c("Anth.nipp:Fest.quad", long)),
                 rbind(whole_null() %% 7, whole_null() %% 5))
  out <- plot_pdf(function() plot(t), 3.5, 3)$text
  expect_true(all(c("Anthyllis.vulneraria:", "Festuca.quadriflora") %in% out))
  local_device(3.5, 3)
  graphics::par(mfrow = c(1, 2), mar = c(4.2, 4.2, 3.4, 1), mgp = c(2.6, 0.7, 0), cex = 0.75)
  for (i in 1:2) {
    lay <- morvane:::panel_null(t, i, "bars", "red", xlab = names(t$observed)[i])
    title <- attr(lay$caption, "main")
    xlab <- attr(lay$caption, "xlab")
    expect_gte(attr(title, "cex"), 0.95 * 1.05)
    expect_gte(attr(xlab, "cex"), 0.95)
    fin <- graphics::par("fin")[1]
    expect_true(all(graphics::strwidth(title, "inches", cex = attr(title, "cex"), font = 2) < fin))
    # An axis title of two lines has a margin line more, for this panel only.
    expect_equal(lay$mar[1], 4.2 + (length(xlab) - 1) * 1.1)
    expect_identical(graphics::par("mar")[1], 4.2)
  }
  expect_identical(length(xlab), 2L)
  local_device(3.5, 3)
  graphics::par(cex = 0.75)
  expect_identical(as.vector(morvane:::fit_lines("Anth.nipp:Fest.quad", 1, 1.05, 2)),
                   c("Anth.nipp:", "Fest.quad"))
  expect_identical(as.vector(morvane:::fit_lines("agreement along the rows", 1.2, 1)),
                   c("agreement", "along the rows"))
  # Weaker breaks when there is no other, and no break when it fits.
  expect_identical(as.vector(morvane:::fit_lines("Anthyllis_vulneraria", 1, 1)),
                   c("Anthyllis_", "vulneraria"))
  expect_identical(as.vector(morvane:::fit_lines("Anth.nipp", 3, 1)), "Anth.nipp")
  expect_identical(attr(morvane:::fit_lines("Anth.nipp", 3, 1), "cex"), 1)
})

test_that("the user's graphical parameters override the panel's own", {
  t <- made_test(c(s = 60), rbind(whole_null()))
  local_device()
  # The ranges of the axes: the ticks are those within them.
  lay <- morvane:::panel_null(t, 1, "bars", "red", xlim = c(30, 80), ylim = c(0, 100))
  usr <- graphics::par("usr")
  expect_true(usr[1] <= 30 && usr[2] >= 80 && usr[2] < 90)
  expect_true(all(lay$xticks >= 30 & lay$xticks <= 80))
  expect_identical(range(lay$yticks), c(0, 100))
  # An observed value beyond the user's axis is an arrow to its side.
  lay <- morvane:::panel_null(t, 1, "bars", "red", xlim = c(40, 55))
  expect_true("observed 60" %in% lay$labels$text)
  expect_false(any(lay$labels$x < graphics::par("usr")[1]))
  # Sizes, colours and titles, through plot() and to every panel.
  out <- plot_pdf(function() {
    expect_silent(plot(t, xlim = c(0, 100), ylab = "count", cex.main = 0.6, col.main = "blue",
                       cex.axis = 0.7, las = 0, yaxs = "r"))
  })$text
  expect_true(all(c("count", "s", "0", "100") %in% out))
  expect_false("null matrices" %in% out)
  local_device()
  lay <- morvane:::panel_null(t, 1, "bars", "red", cex.main = 0.6, cex.axis = 0.7)
  expect_identical(attr(attr(lay$caption, "main"), "cex"), 0.6)
  # Parameters set for a panel are put back after it.
  expect_identical(graphics::par("cex.axis"), 1)
  # Traces take them as well.
  local_device()
  expect_silent(plot(t, type = "trace", xlim = c(0, 100), ylim = c(0, 80), main = "trace"))
  lay <- morvane:::panel_trace(t, 1, "red", xlim = c(0, 100))
  expect_identical(lay$xlim, c(0, 100))
  expect_error(morvane:::user_graphics(list(3)), "must be named", class = "morvane_error_arg")
})
