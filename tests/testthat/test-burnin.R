# burnin_trace(): the perturbation curve of one chain, and where it levels off.

# Four sites by five species, with NA and NaN cells, which are categories of their own.
burnin_matrix <- function() {
  matrix(c(1, 2, 3, 1, NA,
           2, 1, NaN, 3, 2,
           3, 3, 2, NA, 1,
           1, NaN, 2, 1, 3),
         nrow = 4, byrow = TRUE)
}

fmt_steps <- function(v) formatC(v, format = "d", big.mark = ",")

# The fraction of cells of `m` that differ from `x`, cell by cell, with NA and
# NaN each equal only to themselves.
differ <- function(m, x) mean(!mapply(identical, as.list(m), as.list(x)))

test_that("the curve is the fraction of changed cells along the chain, from 0 at step 0", {
  x <- burnin_matrix()
  cases <- list(
    list(algorithm = "curvecat", swaps = "alternating", steps = 60, by = 6),
    list(algorithm = "swapcat", swaps = "vertical", steps = 100, by = 7),
    list(algorithm = "tswapcat", swaps = "horizontal", steps = 30, by = 3)
  )
  for (case in cases) {
    n <- case$steps %/% case$by
    withr::local_seed(21)
    chain <- null_matrices(x, n, case$algorithm, burnin = 0, thin = case$by,
                           swaps = case$swaps, progress = FALSE)
    after <- .Random.seed
    withr::local_seed(21)
    b <- do.call(burnin_trace, c(list(x), case, progress = FALSE))
    expect_identical(.Random.seed, after, info = case$algorithm)
    expect_s3_class(b, "morvane_burnin")
    expect_identical(b$trace$step, as.integer(case$by * (0:n)))
    want <- c(0, vapply(seq_len(n), function(k) differ(chain[, , k], x), 0))
    expect_equal(b$trace$changed, want, info = case$algorithm)
  }
})

test_that("NaN and NA are told apart, and categories of any kind are compared as labels", {
  # A checkerboard of NA and NaN: the chain either leaves it or swaps all four
  # cells, which only counts if NA and NaN are different categories.
  x <- matrix(c(NA, NaN, NaN, NA), 2)
  withr::local_seed(1)
  b <- burnin_trace(x, "curvecat", steps = 20, by = 1, progress = FALSE)
  expect_true(all(b$trace$changed %in% c(0, 1)))
  expect_identical(max(b$trace$changed), 1)
  f <- factor(c("a", "b", "c", "b", "a", "c"), levels = c("c", "b", "a"))
  dim(f) <- c(3, 2)
  withr::local_seed(2)
  chain <- null_matrices(f, 10, "curvecat", burnin = 0, thin = 1, progress = FALSE)
  withr::local_seed(2)
  bf <- burnin_trace(f, "curvecat", steps = 10, by = 1, progress = FALSE)
  want <- vapply(1:10, function(k) mean(as.character(chain[, , k]) != as.character(f)), 0)
  expect_equal(bf$trace$changed, c(0, want))
})

test_that("a statistic is traced from its value on x", {
  x <- burnin_matrix()
  two <- function(m) c(same = sum(m[-1, ] == m[-4, ], na.rm = TRUE), one = 1)
  withr::local_seed(3)
  chain <- null_matrices(x, 10, "swapcat", burnin = 0, thin = 5, statistic = two,
                         progress = FALSE)
  withr::local_seed(3)
  b <- burnin_trace(x, "swapcat", steps = 50, by = 5, statistic = two, progress = FALSE)
  expect_named(b$trace, c("step", "changed", "same", "one"))
  expect_equal(b$trace$same, c(two(x)[["same"]], chain["same", ]))
  expect_named(b$level, c("changed", "same", "one"))
})

test_that("the band is three times the curve's noise, and a curve still moving is not levelled", {
  level_of <- function(y, tolerance = NULL) morvane:::levelling(seq_along(y) - 1, y, tolerance)
  # The noise, independently: the residual standard error of a line fitted
  # through the last quarter.
  noise_of <- function(y) {
    last <- seq(length(y) - ceiling(length(y) / 4) + 1, length(y))
    summary(lm(y[last] ~ last))$sigma
  }
  # Rises to 0.5 and stays there exactly: no noise, and the running median
  # reaches 0.5 at the fourth point (step 3).
  l <- level_of(c(0, 0.2, 0.4, 0.5, rep(0.5, 20)))
  expect_equal(c(l$level, l$band, l$settled), c(0.5, 0, 3))
  # One wild point late on does not move it.
  expect_equal(level_of(c(0, 0.2, 0.4, 0.5, rep(0.5, 10), 0.9, rep(0.5, 9)))$settled, 3)
  # A noisy flat curve is levelled from its start (the first point is never
  # smoothed, so "from step 0 or 1").
  withr::local_seed(11)
  for (k in 1:5) {
    y <- 100 + rnorm(51)
    lk <- level_of(y)
    expect_equal(lk$band, 3 * noise_of(y))
    expect_lte(lk$settled, 1)
  }
  # Still falling towards 1000 at the end, by about its noise per quarter. A
  # band of 5% of the level (50) took it as levelled from step 0; its own
  # noise does not.
  falling <- 1000 + 40 * exp(-(0:50) / 25) + rnorm(51)
  expect_true(is.na(level_of(falling)$settled))
  # `tolerance` only widens the noise band.
  expect_equal(level_of(falling, tolerance = 0.05)$band, 0.05 * level_of(falling)$level)
  expect_equal(level_of(y, tolerance = 1e-6)$band, 3 * noise_of(y))
  # Rising by 2.5 over the run, with a noise of 1: inside its band from step 5
  # on, but its mean from there to the last quarter is more than three standard
  # errors below the level. Without the rise it is levelled from the start.
  wiggle <- (-1)^(0:50)
  rising <- -2.5 * (1 - (0:50) / 50) + wiggle
  expect_true(is.na(level_of(rising)$settled))
  expect_equal(level_of(wiggle)$settled, 0)
  # Linearly rising with no noise at all: never levelled.
  expect_true(is.na(level_of((0:23) / 23)$settled))
})

test_that("the level, band and levelling step follow the rule, in any units", {
  withr::local_seed(12)
  n <- 1501
  step <- 3 * (0:(n - 1))
  y <- 10 * exp(-(0:(n - 1)) / 50) + rnorm(n)
  l <- morvane:::levelling(step, y)
  last <- seq(n - ceiling(n / 4) + 1, n)
  expect_equal(l$level, mean(y[last]))
  expect_equal(l$band, 3 * summary(lm(y[last] ~ step[last]))$sigma)
  smooth <- as.vector(runmed(y, 5, endrule = "keep"))
  first <- max(which(abs(smooth - l$level) > l$band)) + 1
  expect_equal(l$settled, step[first])
  # Its mean from there to the last quarter is that of the smoothed curve.
  between <- smooth[first:(last[1] - 1)]
  expect_lt(abs(mean(between) - l$level), l$band * sqrt(1 / length(between) + 1 / length(last)))
  # Values of 1e160 square to Inf, values of 1e-309 underflow: the same curve
  # in such units levels at the same step, with its level and band in them.
  for (unit in c(1e160, 1e-309)) {
    u <- morvane:::levelling(step, y * unit)
    expect_identical(u$settled, l$settled)
    expect_equal(c(u$level, u$band) / unit, c(l$level, l$band), tolerance = 1e-6)
  }
})

test_that("the verdict does not depend on how densely the chain is recorded", {
  # swapcat's chain is the same however it is recorded, so a run recorded at
  # every step and one recorded every 400 steps are judged on the same points.
  withr::local_seed(1)
  w <- matrix(sample(1:3, 400, TRUE), 20)
  runs <- lapply(c(1, 40, 400), function(by) {
    withr::with_seed(2, burnin_trace(w, "swapcat", steps = 20000, by = by, progress = FALSE))
  })
  expect_identical(nrow(runs[[1]]$trace), 20001L)
  for (r in runs[-1]) {
    expect_identical(r$settled, runs[[1]]$settled)
    expect_identical(r$burnin, runs[[1]]$burnin)
  }
  expect_false(is.na(runs[[1]]$burnin$value))
})

test_that("a burn-in is suggested only from a run four times as long", {
  cases <- list(
    list(settled = c(200, 100), steps = 800, value = 200, needed = NA),
    list(settled = c(200, 100), steps = 799, value = NA, needed = 800),
    list(settled = c(0, 0), steps = 10, value = 0, needed = NA),
    list(settled = c(NA, 100), steps = 1000, value = NA, needed = 4000)
  )
  for (case in cases) {
    got <- morvane:::suggested_burnin(case$settled, case$steps)
    expect_equal(c(got$value, got$needed), c(case$value, case$needed), info = case$steps)
  }
})

test_that("on real data: a short run is too short to tell, a long one names a step", {
  skip_if_not_installed("vegan")
  skip_if_not_installed("ade4")
  dune <- as.matrix(get(utils::data("dune", package = "vegan", envir = environment())))
  printed <- function(b) paste(capture.output(print(b)), collapse = " ")
  withr::local_seed(1)
  long <- burnin_trace(dune, "tswapcat", steps = 20000, progress = FALSE)
  expect_false(is.na(long$burnin$value))
  expect_gte(long$settings$steps, 4 * long$burnin$value)
  expect_match(printed(long), sprintf("A `burnin` of at least %s steps", fmt_steps(long$burnin$value)))
  # The rise of dune's curve takes a few hundred steps, and then creeps on: a
  # run of 500 steps cannot tell, and says how long to run.
  for (seed in 1:3) {
    withr::local_seed(seed)
    short <- burnin_trace(dune, "tswapcat", steps = 500, progress = FALSE)
    expect_true(is.na(short$burnin$value))
    expect_match(printed(short), "too short to tell")
    expect_match(printed(short), sprintf("Run at least 4 x [0-9,]+ = %s steps", fmt_steps(short$burnin$needed)))
  }
  # aravo: the checkerboard count falls from x to its level within a few
  # hundred trades, with a null sd of some thousand against a level of about
  # 320,000. Whatever a run names, the curve there is within its band of the
  # level of a long run.
  aravo <- as.matrix(get(utils::data("aravo", package = "ade4", envir = environment()))$spe)
  checkerboards <- function(m) {
    s <- crossprod((m > 0) * 1)
    d <- diag(s) - s
    sum((d * t(d))[upper.tri(d)])
  }
  withr::local_seed(2)
  ref <- burnin_trace(aravo, "curvecat", steps = 20000, by = 100, statistic = checkerboards,
                      progress = FALSE)
  null_sd <- sd(ref$trace$checkerboards[ref$trace$step >= 5000])
  expect_lt(ref$band[["checkerboards"]], 5 * null_sd)
  for (steps in c(1000, 5000)) {
    withr::local_seed(3)
    b <- burnin_trace(aravo, "curvecat", steps = steps, statistic = checkerboards, progress = FALSE)
    s <- b$settled[["checkerboards"]]
    # Not levelled is a fair verdict; a levelling step must be where the level is.
    at <- if (is.na(s)) NA else b$trace$checkerboards[b$trace$step >= s]
    expect_true(is.na(s) || (s > 0 && abs(median(at) - ref$level[["checkerboards"]]) < 3 * null_sd),
                label = sprintf("%d steps, levelled at %s", steps, s))
  }
})

test_that("a trace larger than the memory available stops naming `steps` before the chain runs", {
  calls <- 0
  stat <- function(m) {
    calls <<- calls + 1
    c(1, 2, 3)
  }
  for (statistic in list(NULL, stat)) {
    err <- tryCatch(
      burnin_trace(matrix(1:6, 2), steps = 2147483647, by = 1, statistic = statistic,
                   progress = FALSE),
      error = identity
    )
    expect_s3_class(err, "morvane_error_arg")
    expect_match(conditionMessage(err), "`steps`", fixed = TRUE)
    expect_identical(err$call[[1]], as.name("burnin_trace"))
  }
  # The statistic ran on x, to learn its width, and never on the chain.
  expect_identical(calls, 1)
  # Two doubles per recorded point, and one per value of the statistic.
  if (morvane:::memory_available() < 5 * 8 * 2147483648) {
    expect_match(conditionMessage(err), "2,147,483,648 points of 5 values")
  }
})

test_that("print names the levelling step and plot draws the curves", {
  withr::local_seed(4)
  x <- matrix(sample(1:4, 40, replace = TRUE), 8, 5)
  b <- burnin_trace(x, steps = 400, statistic = function(m) sum(m[-1, ] == m[-8, ]),
                    progress = FALSE)
  expect_identical(b$settings$by, 8L)
  out <- capture.output(print(b))
  expect_match(paste(out, collapse = " "),
               "one curvecat chain \\(swaps vertical\\) from x, 400 steps, recorded every 8")
  expect_true(any(grepl("fraction of cells that differ from x", out)))
  unsettled <- b
  unsettled$settled[] <- NA
  unsettled$burnin <- list(value = NA, needed = 1600)
  expect_match(paste(capture.output(print(unsettled)), collapse = " "),
               "Not levelled within 400 steps: the run is too short to tell. Run at least 4 x 400 = 1,600 steps.",
               fixed = TRUE)
  # A curve in its band from the first point is not "levelled from step 0".
  within <- b
  within$settled[[2]] <- 0
  row <- grep(curve_names(names(b$level))[[2]], capture.output(print(within)), value = TRUE, fixed = TRUE)
  expect_match(row, "never left its band", fixed = TRUE)
  # Rows of one category each: no trade can change anything.
  expect_warning(
    flat <- burnin_trace(matrix(rep(1:4, 10), 8, 5), steps = 4, by = 1, progress = FALSE),
    class = "morvane_warning_frozen"
  )
  expect_identical(flat$trace$changed, rep(0, 5))
  expect_output(print(flat), "The chain never moved away from x")
  pdf(NULL)
  withr::defer(dev.off())
  expect_identical(plot(b), b)
  expect_silent(plot(flat))
})

test_that("a matrix without cells gives a flat curve that prints and plots", {
  for (x in list(matrix(0L, 0, 0), matrix("a", 0, 3))) {
    expect_warning(b <- burnin_trace(x, steps = 10, by = 2, progress = FALSE),
                   class = "morvane_warning_frozen")
    # No cell can differ from x.
    expect_identical(b$trace$changed, rep(0, 6))
    expect_output(print(b), "The chain never moved away from x")
    pdf(NULL)
    expect_silent(plot(b))
    dev.off()
  }
})

test_that("burnin_trace() checks its arguments", {
  x <- burnin_matrix()
  expect_error(burnin_trace(x, "c0cat"), "`algorithm` must be one of \"curvecat\", \"swapcat\", \"tswapcat\"",
               class = "morvane_error_arg")
  expect_error(burnin_trace(x, steps = 0), "`steps` must be a single whole number")
  expect_error(burnin_trace(x, steps = 10, by = 11), "`by` must be a single whole number from 1 to `steps` \\(10\\)")
  expect_error(burnin_trace(x, statistic = "sum"), "`statistic` must be NULL or a function")
  expect_error(burnin_trace(x, tolerance = -1), "`tolerance` must be NULL or a single number of 0 or more")
  expect_error(burnin_trace(list(1), steps = 2), class = "morvane_error_arg")
})

test_that("infinite points of a statistic leave the trace's level, print and plot working", {
  x <- rbind(c(1, 0, 0, 1), c(0, 1, 1, 0), c(1, 1, 0, 0), c(0, 0, 1, 1))
  lg <- function(m) log(sum(m[1, 1:2] == 1))
  withr::local_seed(2)
  b <- burnin_trace(x, steps = 60, by = 1, statistic = lg, progress = FALSE)
  expect_true(any(is.infinite(b$trace$lg)))
  expect_equal(b$level[["lg"]], mean(b$trace$lg[46:61][is.finite(b$trace$lg[46:61])]))
  expect_match(paste(capture.output(print(b)), collapse = " "), "points of `lg` are NA, NaN or infinite")
  pdf(NULL)
  withr::defer(dev.off())
  expect_silent(plot(b))
})

test_that("a statistic of any size is traced, levelled and drawn", {
  x <- test_matrix()
  runs <- lapply(c(1, 1e160, 1e-309), function(unit) {
    f <- function(m) agreement(m) * unit
    withr::with_seed(9, burnin_trace(x, steps = 2000, statistic = f, progress = FALSE))
  })
  for (r in runs[-1]) expect_identical(r$settled, runs[[1]]$settled)
  grDevices::pdf(NULL)
  withr::defer(grDevices::dev.off())
  for (r in runs) expect_no_error(plot(r))
})

test_that("plot() of a trace fits its panels: the curve's own axis, the last step's label, plain titles", {
  withr::local_seed(4)
  x <- matrix(sample(1:4, 40, replace = TRUE), 8, 5)
  b <- burnin_trace(x, steps = 200000, by = 4000, progress = FALSE,
                    statistic = function(m) c(rows = sum(m[-1, ] == m[-8, ])))
  # A band far wider than the curve: the axis stays the curve's and the band
  # is not drawn; a curve in its band from step 0 shows no drift.
  wide <- b
  wide$band[["rows"]] <- 100 * diff(range(b$trace$rows))
  wide$settled[["rows"]] <- 0
  cases <- list(
    list(b = b, nm = "changed", main = "Cells that differ from x", band = TRUE),
    list(b = wide, nm = "rows", main = "rows", band = FALSE, caption = "never leaves its band")
  )
  for (size in list(c(7, 5), c(3.5, 3))) {
    grDevices::pdf(NULL, width = size[1], height = size[2])
    for (case in cases) {
      lay <- morvane:::panel_levelling(case$b, case$nm)
      expect_identical(lay$main, case$main)
      expect_identical(lay$band_drawn, case$band)
      if (!is.null(case$caption)) expect_match(paste(lay$caption, collapse = " "), case$caption)
      if (case$nm == "rows") {
        # The axis is the curve's, its ticks spanning every point.
        expect_identical(lay$ylim, range(lay$yticks))
        expect_true(lay$ylim[1] <= min(b$trace$rows) && lay$ylim[2] >= max(b$trace$rows))
        expect_lt(diff(lay$ylim), 3 * diff(range(b$trace$rows, b$level[["rows"]])))
      }
      # Half the widest step label fits in the right margin, so "200,000"
      # at the end of the axis is not clipped.
      half <- graphics::strwidth("200,000", units = "inches", cex = graphics::par("cex.axis")) / 2
      expect_gte(graphics::par("mai")[4], half)
      # The caption's lines fit the figure's width.
      w <- graphics::strwidth(lay$caption, units = "inches", cex = attr(lay$caption, "cex"))
      expect_true(all(w <= graphics::par("fin")[1]))
    }
    grDevices::dev.off()
  }
  # Two curves: one under the other at 7 x 5, a page each at 3.5 x 3.
  expect_identical(morvane:::figure_grid(2, c(7, 5), "trace"), c(2, 1))
  expect_identical(morvane:::figure_grid(2, c(3.5, 3), "trace"), c(1, 1))
})

test_that("plot() of a trace: an axis with every point on it, counts from 0, the user's parameters", {
  withr::local_seed(4)
  x <- matrix(sample(1:4, 40, replace = TRUE), 8, 5)
  b <- burnin_trace(x, steps = 400, progress = FALSE,
                    statistic = function(m) c(rows = sum(m[-1, ] == m[-8, ]) / 3, none = 0))
  for (size in list(c(7, 5), c(3.5, 3))) {
    local_device(size[1], size[2])
    for (nm in c("changed", "rows", "none")) {
      lay <- morvane:::panel_levelling(b, nm)
      y <- b$trace[[nm]]
      # The first point, x's, lies on the ticked axis and inside the panel,
      # not on its edge.
      expect_true(min(lay$yticks) <= min(y) && max(lay$yticks) >= max(y), label = nm)
      usr <- graphics::par("usr")
      expect_true(all(y > usr[3] & y < usr[4]), label = nm)
    }
    # A fraction of cells and a count of 0 have their axes from 0.
    expect_identical(min(morvane:::panel_levelling(b, "changed")$yticks), 0)
    expect_identical(min(morvane:::panel_levelling(b, "none")$yticks), 0)
  }
  local_device()
  expect_silent(plot(b, xlim = c(0, 200), ylim = c(0, 0.5), main = "trace", cex.axis = 0.8))
  lay <- morvane:::panel_levelling(b, "rows", xlim = c(0, 200), ylab = "rows")
  expect_true(graphics::par("usr")[2] < 220)
  expect_identical(lay$main, "rows")
})

test_that("plot() of a trace on a file that keeps one page says how to keep them all", {
  skip_if_not(capabilities("png"))
  withr::local_seed(4)
  x <- matrix(sample(1:4, 40, replace = TRUE), 8, 5)
  b <- burnin_trace(x, steps = 400, statistic = function(m) sum(m[-1, ] == m[-8, ]),
                    progress = FALSE)
  file <- withr::local_tempfile(fileext = ".png")
  grDevices::png(file, width = 3.5, height = 3, units = "in", res = 30)
  w <- expect_warning(plot(b), class = "morvane_warning_pages")
  grDevices::dev.off()
  expect_match(conditionMessage(w), "drew 2 pages")
  expect_match(conditionMessage(w), "at least 3.6 inches high, which holds both panels")
  # That device does hold both.
  expect_identical(prod(morvane:::figure_grid(2, c(3.5, 3.6), "trace")), 2)
  grDevices::png(file, width = 3.5, height = 3.6, units = "in", res = 72)
  expect_silent(plot(b))
  grDevices::dev.off()
})
