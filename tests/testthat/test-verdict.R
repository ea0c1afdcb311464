# The verdict on mixing (R/verdict.R).

test_that("a chain that mixes too slowly gets a verdict, and the thin it names mixes", {
  x <- test_matrix()
  withr::local_seed(6)
  # Single swap attempts, one per sample: a chain that hardly moves between samples.
  msg <- NULL
  slow <- withCallingHandlers(
    null_test(x, agreement, nsim = 300, algorithm = "swapcat", thin = 1, progress = FALSE),
    morvane_warning_mixing = function(w) {
      msg <<- conditionMessage(w)
      invokeRestart("muffleWarning")
    }
  )
  m <- slow$mixing
  expect_true(m$low[[1]])
  expect_lt(m$ess[[1]], 0.25 * 300)
  expect_match(msg, sprintf("`agreement`: its effective sample size is %s; a `thin` of about %s",
                            round(m$ess[[1]]), format(m$thin[[1]], big.mark = ",")), fixed = TRUE)
  expect_match(printed(slow), "Mixing: too slow for `agreement`")
  # The thin it names brings the chain near `nsim` effective values.
  withr::local_seed(7)
  expect_no_warning(named <- null_test(x, agreement, nsim = 300, algorithm = "swapcat",
                                       thin = m$thin[[1]], progress = FALSE))
  expect_gt(named$mixing$ess[[1]], 0.5 * 300)
  expect_match(printed(named), "Mixing: effective sample size [0-9,]+ of 300 null values, above")
  # Fewer effective values, a less precise p-value.
  expect_gt(summary(slow)$precision$se_p, summary(named)$precision$se_p)
  expect_match(printed(summary(slow)), "ESS")
})

test_that("non-finite null values leave the verdict working, judged on the finite ones", {
  x <- rbind(c(1, 0, 0, 1), c(0, 1, 1, 0), c(1, 1, 0, 0), c(0, 0, 1, 1))
  f <- function(m) log(sum(m[1, 1:2] == 1))
  withr::local_seed(3)
  t <- suppressWarnings(null_test(x, f, 99, thin = 1, progress = FALSE))
  finite <- t$null[1, is.finite(t$null[1, ])]
  expect_gt(sum(!is.finite(t$null)), 0)
  expect_equal(unname(t$mixing$ess), unname(coda::effectiveSize(coda::mcmc(finite))))
  expect_equal(unname(t$mixing$left_out), sum(!is.finite(t$null)))
  expect_no_error(capture.output(summary(t)))
})

test_that("the verdict does not depend on the statistic's units", {
  x <- test_matrix()
  # coda's estimate overflows on values of 1e154 and more, and on values of
  # 1e-10 it found no autocorrelation to speak of: ESS 0 and a false alarm.
  runs <- lapply(c(1, 1e160, 1e-10, 1e-309), function(unit) {
    f <- function(m) agreement(m) * unit
    withr::with_seed(5, null_test(x, f, nsim = 99, thin = 10, progress = FALSE))
  })
  for (r in runs[-1]) {
    expect_equal(r$mixing$ess, runs[[1]]$mixing$ess, tolerance = 1e-6)
    expect_equal(c(r$p, r$ses), c(runs[[1]]$p, runs[[1]]$ses))
  }
  expect_gt(unname(runs[[1]]$mixing$ess), 25)
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  local_plan(future::sequential)
  psrf <- vapply(c(1, 1e160, 1e-309), function(unit) {
    f <- function(m) agreement(m) * unit
    t <- withr::with_seed(5, ignore_mixing(null_test(x, f, nsim = 40, thin = 2, chains = 2,
                                                     progress = FALSE)))
    unname(t$mixing$psrf)
  }, 0)
  expect_equal(psrf, rep(psrf[1], 3), tolerance = 1e-6)
})
