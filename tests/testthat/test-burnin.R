# burnin_trace(): the perturbation curve of one chain, and where it levels off.

# Four sites by five species, with NA and NaN cells, which are categories of their own.
burnin_matrix <- function() {
  matrix(c(1, 2, 3, 1, NA,
           2, 1, NaN, 3, 2,
           3, 3, 2, NA, 1,
           1, NaN, 2, 1, 3),
         nrow = 4, byrow = TRUE)
}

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
    expect_true(all(b$trace$changed >= 0 & b$trace$changed <= 1))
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

test_that("the levelling step: first step after which the smoothed curve stays in the band", {
  level_of <- function(y, tolerance = 0.05) morvane:::levelling(seq_along(y) - 1, y, tolerance)
  # Rises to 0.5 and stays there: the running median reaches 0.5 at the fourth point.
  l <- level_of(c(0, 0.2, 0.4, 0.5, rep(0.5, 20)))
  expect_equal(l$level, 0.5)
  expect_equal(l$band, 0.025)
  expect_equal(l$settled, 3)
  # One noisy point late on does not move it.
  l2 <- level_of(c(0, 0.2, 0.4, 0.5, rep(0.5, 10), 0.9, rep(0.5, 9)))
  expect_equal(l2$settled, 3)
  # A curve still rising at the end has not levelled.
  expect_true(is.na(level_of((0:23)^2 / 529)$settled))
  # The band is at least three times the noise of the last quarter around a line.
  noisy <- c(0, 0.3, rep(c(0.55, 0.65), 11))
  l3 <- level_of(noisy)
  s <- 18:23
  expect_equal(l3$band, 3 * sd(residuals(lm(noisy[19:24] ~ s))))
  expect_equal(l3$settled, 2)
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
  if (!anyNA(b$settled)) {
    expect_true(any(grepl(sprintf("at least %d steps", max(b$settled)), out)))
  }
  unsettled <- b
  unsettled$settled[] <- NA
  expect_output(print(unsettled), "Not levelled: run more `steps`")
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
  expect_error(burnin_trace(x, tolerance = -1), "`tolerance` must be a single number of 0 or more")
  expect_error(burnin_trace(list(1), steps = 2), class = "morvane_error_arg")
})
