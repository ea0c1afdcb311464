# commsim_cat(): the five algorithms as vegan null models.

skip_if_not_installed("vegan")

# Six species by eight squares, breeding status coded 0 (absent) to 3.
community <- function() {
  matrix(c(3L, 3L, 2L, 1L, 0L, 0L, 0L, 1L,
           3L, 2L, 2L, 1L, 1L, 0L, 0L, 0L,
           0L, 1L, 1L, 2L, 3L, 3L, 2L, 1L,
           1L, 0L, 1L, 2L, 3L, 2L, 3L, 2L,
           2L, 3L, 3L, 2L, 0L, 1L, 0L, 0L,
           0L, 0L, 1L, 1L, 2L, 3L, 3L, 3L),
         nrow = 6, byrow = TRUE,
         dimnames = list(paste0("sp", 1:6), paste0("sq", 1:8)))
}

test_that("every algorithm runs under nullmodel() and simulate(), keeping its counts", {
  x <- community()
  cases <- list(
    list(algorithm = "curvecat", swaps = "alternating", seq = TRUE, rows = TRUE, cols = TRUE),
    list(algorithm = "swapcat", swaps = "vertical", seq = TRUE, rows = TRUE, cols = TRUE),
    list(algorithm = "tswapcat", swaps = "horizontal", seq = TRUE, rows = TRUE, cols = TRUE),
    list(algorithm = "c0cat", swaps = "vertical", seq = FALSE, rows = FALSE, cols = TRUE),
    list(algorithm = "r0cat", swaps = "vertical", seq = FALSE, rows = TRUE, cols = FALSE)
  )
  for (case in cases) {
    cs <- commsim_cat(case$algorithm, case$swaps)
    expect_s3_class(cs, "commsim")
    expect_identical(cs$method, case$algorithm)
    expect_identical(cs$isSeq, case$seq)
    nm <- vegan::nullmodel(x, cs)
    withr::local_seed(6)
    sims <- simulate(nm, nsim = 4, burnin = 5, thin = 3)
    # vegan's burn-in and thinning count the algorithm's steps, as in null_matrices().
    withr::local_seed(6)
    want <- null_matrices(x, 4, case$algorithm, burnin = 5, thin = 3, swaps = case$swaps,
                          progress = FALSE)
    expect_identical(unclass(sims)[, , ], want, ignore_attr = TRUE)
    expect_identical(storage.mode(sims), "integer")
    expect_identical(dim(sims), c(6L, 8L, 4L))
    expect_margins_kept(sims, x, which(c(case$rows, case$cols)), label = case$algorithm)
  }
})

test_that("a sequential null model continues its chain from one simulate() to the next", {
  x <- community()
  nm <- vegan::nullmodel(x, commsim_cat("swapcat", "alternating"))
  withr::local_seed(12)
  # update() makes the burn-in: simulate(burnin = ) would burn in a copy.
  nm <- update(nm, 20)
  first <- simulate(nm, nsim = 3, thin = 4)
  second <- simulate(nm, nsim = 2, thin = 4)
  withr::local_seed(12)
  want <- null_matrices(x, 5, "swapcat", burnin = 20, thin = 4, swaps = "alternating",
                        progress = FALSE)
  expect_identical(unclass(first)[, , ], want[, , 1:3], ignore_attr = TRUE)
  expect_identical(unclass(second)[, , ], want[, , 4:5], ignore_attr = TRUE)
  expect_identical(attr(second, "end"), 20L + 5L * 4L)
})

test_that("oecosimu() compares the statistic with its null distribution", {
  x <- community()
  agreement <- function(m) sum(m[, -1] == m[, -ncol(m)])
  cs <- commsim_cat("curvecat", "alternating", wt_row = 1 - diag(6))
  withr::local_seed(30)
  res <- vegan::oecosimu(x, agreement, cs, nsimul = 19, burnin = 10, thin = 2)
  withr::local_seed(30)
  want <- null_matrices(x, 19, burnin = 10, thin = 2, swaps = "alternating",
                        wt_row = 1 - diag(6), statistic = agreement, progress = FALSE)
  expect_identical(unname(res$oecosimu$statistic), agreement(x))
  expect_equal(as.vector(res$oecosimu$simulated), want)
})

test_that("options are checked when the model is made, sizes when it meets the data", {
  withr::local_seed(1)
  expect_error(commsim_cat("swap ball"), "`algorithm` must be one of", class = "morvane_error_arg")
  expect_error(commsim_cat(swaps = "up"), "`swaps` must be one of", class = "morvane_error_arg")
  expect_error(commsim_cat("swapcat", wt_row = matrix(-1, 3, 3)),
               "`wt_row` must hold finite weights", class = "morvane_error_arg")
  expect_warning(commsim_cat("curvecat", "horizontal", wt_row = diag(3)), "`wt_row` is not used")
  nm <- vegan::nullmodel(community(), commsim_cat("tswapcat", wt_row = diag(4)))
  expect_error(simulate(nm, 1), "`wt_row` must be a 6 x 6 matrix", class = "morvane_error_arg")
})

test_that("the plug-in refuses steps that do nothing, naming the argument", {
  nm <- vegan::nullmodel(community(), commsim_cat("swapcat"))
  # vegan turns a thin beyond the integer range into NA.
  for (thin in list(0, -1, 1e10)) {
    expect_error(suppressWarnings(simulate(nm, 2, thin = thin)), "`thin` must be",
                 class = "morvane_error_arg")
  }
})
