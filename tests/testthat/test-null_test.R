# null_test(): the figures on fixed null values, the run through null_matrices(),
# the statistic's errors, and the methods.

figures <- function(observed, null, alternative = "two.sided") {
  morvane:::test_figures(observed, null, alternative)
}

# Six sites by five species, three abundance classes and a missing cell.
test_matrix <- function() {
  matrix(c("a", "b", "c", "a", "b",
           "b", "a", "a", "c", NA,
           "c", "c", "b", "b", "a",
           "a", "b", "b", "a", "c",
           "c", "a", "c", "b", "b",
           "b", "c", "a", "a", "a"),
         nrow = 6, byrow = TRUE,
         dimnames = list(paste0("site", 1:6), paste0("sp", 1:5)))
}
agreement <- function(m) sum(m[-1, ] == m[-nrow(m), ], na.rm = TRUE)

# What print() shows, as one line, so that a match does not depend on where a
# long note is wrapped.
# Short chains in tests of other things mix slowly; their verdict is tested apart.
ignore_mixing <- function(expr) {
  withCallingHandlers(expr, morvane_warning_mixing = function(w) invokeRestart("muffleWarning"))
}

printed <- function(x) gsub("\\s+", " ", paste(capture.output(print(x)), collapse = " "))

test_that("p-values count the observed value and null values at least as extreme", {
  # Worked by hand. `eq` null values tie with the observed one, `lo` are below
  # and `hi` above; p(greater) = (hi + eq + 1) / (n + 1), p(less) = (lo + eq + 1)
  # / (n + 1), two-sided = min(1, 2 * the smaller).
  cases <- list(
    list(obs = 5, null = c(3, 5, 5, 7, 9), lo = 1, eq = 2, hi = 2,
         less = 4 / 6, greater = 5 / 6, two = 1),
    list(obs = 10, null = c(1, 2, 3, 4), lo = 4, eq = 0, hi = 0,
         less = 1, greater = 1 / 5, two = 2 / 5),
    list(obs = 0, null = c(1, 2, 3, 4), lo = 0, eq = 0, hi = 4,
         less = 1 / 5, greater = 1, two = 2 / 5),
    list(obs = 2, null = c(1, 2, 3, 3, 3, 3, 3, 3, 3), lo = 1, eq = 1, hi = 7,
         less = 3 / 10, greater = 9 / 10, two = 6 / 10),
    # Doubles: 0.1 + 0.2 is not 0.3 in floating point, but it is a tie.
    list(obs = 0.3, null = c(0.1 + 0.2, 0.2, 0.4, 0.5), lo = 1, eq = 1, hi = 2,
         less = 3 / 5, greater = 4 / 5, two = 1),
    # Whole numbers compare exactly, however large: no tolerance makes
    # 1e9 +- 1 a tie.
    list(obs = 1e9, null = c(1e9 - 1, 1e9 + 1, 1e9), lo = 1, eq = 1, hi = 1,
         less = 3 / 4, greater = 3 / 4, two = 1),
    # ... while doubles that differ by more than rounding are no tie.
    list(obs = 1, null = c(1 + 1e-6, 1 - 1e-6), lo = 1, eq = 0, hi = 1,
         less = 2 / 3, greater = 2 / 3, two = 1),
    # A tie is judged on the two values compared: huge null values do not make
    # 0.03 and 0.0625 ties of 0.04, while 0.04 (1 + 1e-10) still is one.
    list(obs = 0.04, null = c(1e8, 1e8, 0.0625, 0.04, 0.04 * (1 + 1e-10), 0.03),
         lo = 1, eq = 2, hi = 3, less = 4 / 7, greater = 6 / 7, two = 1),
    # A fraction near a large value: rounding error relative to the two.
    list(obs = 2e10 + 0.5, null = c(2e10 + 0.5 + 1e-4, 2e10 - 1e3, 1e-3), lo = 2, eq = 1, hi = 0,
         less = 4 / 4, greater = 2 / 4, two = 1),
    # Infinite values order like any other and tie only with themselves,
    # however large the finite values beside them.
    list(obs = -Inf, null = c(-Inf, -Inf, 0, 1), lo = 0, eq = 2, hi = 2,
         less = 3 / 5, greater = 1, two = 1),
    list(obs = 1e300, null = c(-Inf, 1e300, Inf, Inf), lo = 1, eq = 1, hi = 2,
         less = 3 / 5, greater = 4 / 5, two = 1),
    list(obs = 5.5, null = c(Inf, Inf, Inf), lo = 0, eq = 0, hi = 3,
         less = 1 / 4, greater = 1, two = 1 / 2)
  )
  for (case in cases) {
    for (alt in c("two.sided", "greater", "less")) {
      f <- figures(c(s = case$obs), case$null, alt)
      info <- paste(case$obs, alt)
      expect_equal(unname(c(f$below, f$equal, f$above)), c(case$lo, case$eq, case$hi),
                   info = info)
      expect_equal(unname(f$p_less), case$less, info = info)
      expect_equal(unname(f$p_greater), case$greater, info = info)
      want <- switch(alt, two.sided = case$two, greater = case$greater, less = case$less)
      expect_equal(unname(f$p), want, info = info)
      expect_equal(unname(f$n_null), length(case$null))
    }
  }
})

test_that("mean, sd, SES and the quantiles of the alternative", {
  null <- c(3, 5, 5, 7, 9)
  f <- figures(c(s = 5), null, "greater")
  expect_equal(unname(f$mean), 5.8)
  expect_equal(unname(f$sd), sqrt(20.8 / 4))
  expect_equal(unname(f$ses), (5 - 5.8) / sqrt(5.2))
  expect_false(f$no_spread[["s"]])
  # Type 7 quantiles of 3 5 5 7 9: the 95% one lies 0.8 of the way from 7 to 9.
  expect_equal(f$quantiles["s", ], c("50%" = 5, "95%" = 8.6))
  expect_named(figures(c(s = 5), null, "less")$quantiles[1, ], c("5%", "50%"))
  expect_named(figures(c(s = 5), null, "two.sided")$quantiles[1, ], c("2.5%", "50%", "97.5%"))
})

test_that("a null without spread has SES 0, also when its values differ by rounding only", {
  f <- figures(c(s = 5), rep(4, 6), "greater")
  expect_identical(unname(f$ses), 0)
  expect_true(f$no_spread[["s"]])
  expect_equal(unname(f$p_greater), 1 / 7)
  expect_equal(unname(f$p_less), 1)
  g <- figures(c(s = 0.3), c(0.3, 0.1 + 0.2, 0.3), "two.sided")
  expect_identical(unname(g$ses), 0)
  expect_equal(unname(c(g$below, g$equal, g$above)), c(0, 3, 0))
  expect_equal(unname(g$p), 1)
})

test_that("NA and NaN null values are dropped with a warning; none left gives NA figures", {
  expect_warning(
    f <- figures(c(s = 3), c(1, NA, 3, NaN, 5), "greater"),
    "2 of 5 null values of `s` were NA or NaN", class = "morvane_warning_null_values"
  )
  expect_equal(unname(c(f$n_null, f$n_na)), c(3, 2))
  expect_equal(unname(c(f$below, f$equal, f$above)), c(1, 1, 1))
  expect_equal(unname(f$p), 3 / 4)
  expect_equal(unname(f$mean), 3)
  expect_warning(
    g <- figures(c(s = 3), c(NA, NaN, NA), "less"),
    "All 3 null values of `s` are NA or NaN", class = "morvane_warning_null_values"
  )
  expect_true(all(is.na(unlist(g[c("mean", "sd", "ses", "p", "p_less", "p_greater")]))))
  expect_true(all(is.na(g$quantiles)))
  expect_equal(unname(g$n_null), 0)
})

test_that("the p-values of the issue's example count only the two exact ties", {
  # A statistic that is 1e8 on every null matrix whose first row keeps five 1s
  # (c0cat keeps every column, so only rows move): under the old rule of a
  # tolerance scaled by the largest null value, every small value was a tie.
  withr::local_seed(3)
  x <- matrix(rbinom(100, 1, .5), 10)
  x[1, ] <- 1L
  st <- function(m) 1 / (1e-8 + (sum(m[1, ]) - 5)^2)
  t <- null_test(x, st, nsim = 999, algorithm = "c0cat", alternative = "less", progress = FALSE)
  # The exact count: null values equal to the observed one, as numbers.
  want_equal <- sum(t$null == t$observed)
  want_below <- sum(t$null < t$observed)
  expect_identical(unname(t$equal), as.double(want_equal))
  expect_identical(unname(t$p_less), (want_below + want_equal + 1) / 1000)
  expect_identical(unname(c(t$equal, t$p_less)), c(2, 0.003))
})

test_that("infinite null values count in the p-value and quantiles, not in the mean and SES", {
  f <- figures(c(s = 1), c(-Inf, 0, 1, 2, Inf), "greater")
  expect_identical(unname(c(f$n_null, f$n_inf, f$n_na)), c(5, 2, 0))
  expect_identical(unname(c(f$below, f$equal, f$above)), c(2, 1, 2))
  expect_equal(unname(f$mean), 1)
  expect_equal(unname(f$sd), 1)
  expect_identical(unname(f$ses), 0)
  # Type 7: the 95% quantile lies between 2 and Inf.
  expect_identical(f$quantiles["s", ], c("50%" = 1, "95%" = Inf))
  # Between -Inf and Inf nothing interpolates: the empirical quantile.
  g <- figures(c(s = 0), c(-Inf, Inf), "two.sided")
  expect_identical(unname(g$quantiles[1, ]), c(-Inf, -Inf, Inf))
  expect_true(is.na(g$mean) && is.na(g$ses))
  # An infinite observed value has a p-value but no SES.
  h <- figures(c(s = Inf), c(1, 2, 3, Inf), "greater")
  expect_identical(unname(c(h$p_greater, h$ses)), c(2 / 5, NA))
  # A null of -Inf only has no spread: SES 0 by the rule for a null without spread.
  k <- figures(c(s = -Inf), rep(-Inf, 4), "less")
  expect_true(k$no_spread[["s"]])
  expect_identical(unname(c(k$equal, k$p_less, k$ses)), c(4, 1, 0))
})

test_that("summary and print work with infinite null values and say so", {
  x <- rbind(c(1, 0, 0, 1), c(0, 1, 1, 0), c(1, 1, 0, 0), c(0, 0, 1, 1))
  lg <- function(m) log(sum(m[1, 1:2] == 1))
  withr::local_seed(1)
  t <- null_test(x, lg, 99, burnin = 10, progress = FALSE)
  n_inf <- sum(t$null == -Inf)
  expect_gt(n_inf, 0)
  expect_identical(unname(t$n_inf), as.double(n_inf))
  fin <- t$null[is.finite(t$null)]
  expect_equal(unname(t$mean), mean(fin))
  expect_match(printed(t), sprintf("%d of the 99 null values of `lg` are -Inf", n_inf))
  expect_match(printed(t), sprintf("null mean, sd and SES use only the %d finite ones", 99 - n_inf))
  skip_if_not_installed("coda")
  s <- summary(t)
  expect_equal(unname(s$ess), unname(coda::effectiveSize(coda::mcmc(fin))))
  expect_match(printed(s), "null mean, sd, SES and ESS use only")
  withr::local_seed(2)
  b <- burnin_trace(x, steps = 60, by = 1, statistic = lg, progress = FALSE)
  expect_true(is.finite(b$level[["lg"]]))
  expect_match(paste(capture.output(print(b)), collapse = " "), "points of `lg` are NA, NaN or infinite")
  pdf(NULL)
  withr::defer(dev.off())
  expect_silent(plot(b))
})

test_that("an observed NA says so first, and names the NA cells of x", {
  x <- test_matrix()
  count_a <- function(m) sum(m == "a")
  messages <- character()
  withr::local_seed(1)
  t <- withCallingHandlers(
    null_test(x, count_a, nsim = 5, algorithm = "c0cat", progress = FALSE),
    warning = function(w) {
      messages <<- c(messages, conditionMessage(w))
      invokeRestart("muffleWarning")
    }
  )
  expect_match(messages[1], "The observed value of `count_a` is NA: the statistic returned NA on `x`, which has 1 NA cell")
  expect_match(messages[1], "na.rm = TRUE", fixed = TRUE)
  expect_match(printed(t), "The observed value of `count_a` is NA: its p-values and SES are NA")
  # Without NA cells, no word of them.
  expect_warning(figures(c(s = NA), c(1, 2)), "returned NA on `x`\\. Its p-values")
})

test_that("several statistics get their figures row by row", {
  null <- rbind(c(1, 2, 3, 4), c(0.5, 0.5, 0.25, 0.75))
  f <- figures(c(a = 4, b = 0.5), null, "greater")
  expect_named(f$p, c("a", "b"))
  expect_equal(unname(f$p), c(2 / 5, 4 / 5))
  expect_equal(unname(f$equal), c(1, 2))
  expect_equal(rownames(f$quantiles), c("a", "b"))
  one <- figures(c(b = 0.5), null[2, ], "greater")
  expect_equal(unname(f$ses[2]), unname(one$ses))
})

test_that("null_test() runs null_matrices() with the same draws and returns every figure", {
  x <- test_matrix()
  cases <- list(
    list(algorithm = "curvecat", burnin = 5, thin = 3, swaps = "alternating"),
    list(algorithm = "swapcat", burnin = 10, thin = 7, swaps = "vertical"),
    list(algorithm = "tswapcat", burnin = 0, thin = 2, swaps = "horizontal"),
    list(algorithm = "c0cat", burnin = 0, thin = 1, swaps = "vertical"),
    list(algorithm = "r0cat", burnin = 0, thin = 1, swaps = "vertical")
  )
  for (case in cases) {
    withr::local_seed(11)
    want <- do.call(null_matrices, c(list(x, 30, statistic = agreement, progress = FALSE), case))
    after <- .Random.seed
    withr::local_seed(11)
    t <- ignore_mixing(do.call(null_test, c(list(x, quote(agreement), nsim = 30, alternative = "less",
                                   construction = "forward", progress = FALSE), case)))
    expect_identical(.Random.seed, after, info = case$algorithm)
    expect_s3_class(t, "morvane_test")
    expect_identical(t$null, matrix(as.double(want), 1, dimnames = list("agreement", NULL)))
    expect_identical(t$observed, c(agreement = as.double(agreement(x))))
    f <- figures(t$observed, t$null, "less")
    expect_identical(t[names(f)], f, info = case$algorithm)
    expect_identical(t$settings$algorithm, case$algorithm)
    expect_identical(t$settings$nsim, 30L)
    expect_identical(t$alternative, "less")
  }
  withr::local_seed(1)
  w <- null_test(x, agreement, nsim = 5, burnin = 3, thin = 2, wt_row = diag(0, 6) + 1,
                 swaps = "vertical", construction = "forward", progress = FALSE)
  expect_identical(w$settings$weights, c(row = TRUE, col = FALSE))
  expect_identical(w$settings[c("burnin", "thin", "chains")], list(burnin = 3L, thin = 2L, chains = 1L))
})

test_that("a statistic of several values, extra arguments, and parallel chains", {
  x <- test_matrix()
  both <- function(m, k) c(rows = agreement(m), cols = agreement(t(m)) * k)
  withr::local_seed(3)
  t <- ignore_mixing(null_test(x, both, nsim = 20, thin = 2, k = 0.5, progress = FALSE))
  expect_identical(dim(t$null), c(2L, 20L))
  expect_identical(rownames(t$null), c("rows", "cols"))
  expect_identical(names(t$p), c("rows", "cols"))
  unnamed <- function(m) c(agreement(m), 1)
  withr::local_seed(3)
  u <- null_test(x, unnamed, nsim = 5, progress = FALSE)
  expect_identical(names(u$observed), c("unnamed[1]", "unnamed[2]"))

  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  local_plan(future::sequential)
  withr::local_seed(4)
  want <- null_matrices(x, 21, thin = 2, statistic = agreement, chains = 3, progress = FALSE)
  withr::local_seed(4)
  t3 <- ignore_mixing(null_test(x, agreement, nsim = 21, thin = 2, chains = 3, progress = FALSE))
  expect_identical(as.vector(t3$null), as.double(want))
  expect_identical(t3$settings$chain_sizes, c(7L, 7L, 7L))
})

test_that("NA null values of a statistic are dropped and said so in print", {
  x <- test_matrix()
  sometimes <- function(m) if (m[1, 1] == "b") NA_real_ else agreement(m)
  withr::local_seed(2)
  expect_warning(
    t <- null_test(x, sometimes, nsim = 40, algorithm = "c0cat", progress = FALSE),
    "null values of `sometimes` were NA or NaN and were dropped"
  )
  n_na <- sum(is.na(t$null))
  expect_gt(n_na, 0)
  expect_identical(unname(t$n_null), 40 - n_na)
  expect_match(printed(t), sprintf("%d NA or NaN null values of `sometimes` were dropped", n_na))
})

test_that("a statistic that fails, or returns anything but the same count of numbers, stops", {
  x <- test_matrix()
  # A statistic that returns 1 on x (its first call) and then does `then`.
  after_x <- function(then) {
    first <- TRUE
    function(m) {
      if (first) {
        first <<- FALSE
        return(1)
      }
      then(m)
    }
  }
  cases <- list(
    boom = list(after_x(function(m) stop("no luck")),
                "`boom` failed on a null matrix: no luck"),
    words = list(after_x(function(m) "one"),
                 "`words` must return numbers, but on a null matrix it returned the character \"one\""),
    longer = list(after_x(function(m) c(1, 2)),
                  "`longer` returned 1 value on `x` but 2 on a null matrix"),
    on_x = list(function(m) stop("cannot"), "`on_x` failed on `x`: cannot"),
    text = list(function(m) "one",
                "`text` must return one or more numbers, but on `x` it returned the character \"one\""),
    empty = list(function(m) numeric(),
                 "`empty` must return one or more numbers, but on `x` it returned a double vector of length 0"),
    fct = list(function(m) factor("a"),
               "`fct` must return one or more numbers, but on `x` it returned a factor"),
    # Numbers underneath, but not numbers the test can compare: refused, with
    # the way out.
    dated = list(function(m) as.Date("2020-01-01"),
                 "on `x` it returned an object of class \"Date\". A \"Date\" value is not a number the test can compare; return `as.numeric()`"),
    dated_later = list(after_x(function(m) as.Date("2020-01-01")),
                       "on a null matrix it returned an object of class \"Date\". A \"Date\" value is not a number")
  )
  for (name in names(cases)) {
    # Called by name, as a user would, so that the message can name it.
    env <- list2env(list(x = x, stat = cases[[name]][[1]]))
    assign(name, cases[[name]][[1]], envir = env)
    cl <- call("null_test", quote(x), as.name(name), nsim = 3, progress = FALSE)
    expect_error(eval(cl, env), cases[[name]][[2]], fixed = TRUE,
                 class = "morvane_error_statistic")
  }
  expect_error(null_test(x, function(m) stop("inline"), nsim = 3, progress = FALSE),
               "`statistic` failed on `x`: inline", fixed = TRUE)
})

test_that("null_test() checks its own arguments and names the user's call", {
  x <- test_matrix()
  expect_error(null_test(x, "agreement"), "`statistic` must be a function", class = "morvane_error_arg")
  expect_error(null_test(x), "`statistic` must be a function of a matrix that returns numbers, not missing")
  expect_error(null_test(x, agreement, alternative = "bigger"),
               "`alternative` must be one of \"two.sided\", \"greater\", \"less\"",
               class = "morvane_error_arg")
  err <- tryCatch(null_test(x, agreement, nsim = 0), error = identity)
  expect_s3_class(err, "morvane_error_arg")
  expect_match(conditionMessage(err), "`nsim` must be a single whole number")
  expect_identical(err$call[[1]], as.name("null_test"))
})

test_that("print and summary show the key numbers and say what they mean", {
  x <- test_matrix()
  withr::local_seed(5)
  t <- null_test(x, agreement, nsim = 99, burnin = 20, thin = 5, alternative = "greater",
                 construction = "forward", progress = FALSE)
  out <- capture.output(print(t))
  expect_match(out[1], "One-sided null-model test: is the observed value higher than by chance")
  expect_match(printed(t), "Null model: curvecat \\(swaps vertical\\), 99 null matrices, burn-in 20, thin 5")
  row <- grep("^ *agreement", out, value = TRUE)
  expect_length(row, 1)
  for (number in c(agreement(x), signif(t$mean, 4), t$p, "50%", "95%")) {
    expect_true(any(grepl(number, out, fixed = TRUE)), info = number)
  }
  s <- capture.output(print(summary(t)))
  for (number in c(t$below, t$above, signif(t$sd, 4), signif(t$p_less, 3))) {
    expect_true(any(grepl(number, s, fixed = TRUE)), info = number)
  }
  expect_true(any(grepl("below, equal, above", s)))

  two <- null_test(x, agreement, nsim = 20, algorithm = "r0cat", chains = 1, progress = FALSE)
  o2 <- capture.output(print(two))
  expect_match(o2[1], "Two-sided null-model test")
  expect_match(printed(two), "r0cat \\(rows shuffled\\), 20 independent null matrices")
  expect_true(any(grepl("2.5%", o2, fixed = TRUE)) && any(grepl("97.5%", o2, fixed = TRUE)))

  # c0cat keeps every column's categories, so a count per column has no spread.
  flat <- function(m) sum(m[, 1] == "a", na.rm = TRUE)
  f <- null_test(x, flat, nsim = 10, algorithm = "c0cat", progress = FALSE)
  expect_identical(unname(f$ses), 0)
  expect_match(printed(f), "SES is 0 for `flat`: all null values are equal")
})

test_that("a chain that mixes too slowly gets a verdict: a warning naming the thin that would do", {
  x <- test_matrix()
  withr::local_seed(6)
  # Single swap attempts, one per sample: a chain that hardly moves between samples.
  expect_warning(
    slow <- null_test(x, agreement, nsim = 300, algorithm = "swapcat", thin = 1,
                      progress = FALSE),
    class = "morvane_warning_mixing"
  )
  ess <- unname(coda::effectiveSize(coda::mcmc(slow$null[1, ])))
  expect_lt(ess, 0.25 * 300)
  expect_equal(unname(slow$mixing$ess), ess)
  expect_identical(unname(slow$mixing$thin), ceiling(300 / ess))
  msg <- tryCatch(
    withr::with_seed(6, null_test(x, agreement, nsim = 300, algorithm = "swapcat", thin = 1,
                                  progress = FALSE)),
    morvane_warning_mixing = conditionMessage
  )
  expect_match(msg, sprintf("`agreement`: its effective sample size is %d; a `thin` of about %s",
                            round(ess), format(ceiling(300 / ess), big.mark = ",")), fixed = TRUE)
  expect_match(printed(slow), "Mixing: too slow for `agreement`")
  s <- summary(slow)
  expect_equal(unname(s$ess), ess)
  expect_match(printed(s), "ESS")
  # The p-value's standard error, from the effective sample size.
  p1 <- min(slow$p_less, slow$p_greater)
  expect_equal(s$precision$se_p, 2 * sqrt(p1 * (1 - p1) / ess))
  withr::local_seed(6)
  expect_no_warning(fast <- null_test(x, agreement, nsim = 100, thin = 50, progress = FALSE))
  expect_match(printed(fast), "Mixing: effective sample size [0-9,]+ of 100 null values, above")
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

test_that("as.mcmc gives one row per null matrix, counted in steps; as.mcmc.list one per chain", {
  skip_if_not_installed("coda")
  x <- test_matrix()
  both <- function(m) c(rows = agreement(m), cols = agreement(t(m)))
  withr::local_seed(8)
  t <- suppressWarnings(null_test(x, both, nsim = 25, burnin = 10, thin = 4,
                                  construction = "forward", progress = FALSE))
  m <- coda::as.mcmc(t)
  expect_s3_class(m, "mcmc")
  expect_identical(dim(m), c(25L, 2L))
  expect_identical(colnames(m), c("rows", "cols"))
  expect_equal(coda::mcpar(m), c(14, 14 + 24 * 4, 4))
  expect_identical(unname(as.matrix(m)), unname(t(t$null)))
  expect_length(coda::as.mcmc.list(t), 1)

  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  local_plan(future::sequential)
  withr::local_seed(8)
  # Three short chains that disagree: the verdict says so, by the scale reduction.
  expect_warning(t3 <- null_test(x, both, nsim = 12, thin = 2, chains = 3, progress = FALSE),
                 "its chains disagree \\(potential scale reduction up to",
                 class = "morvane_warning_mixing")
  expect_true(all(t3$mixing$psrf > 1.1))
  expect_match(printed(summary(t3)), "PSRF")
  expect_error(coda::as.mcmc(t3), "as.mcmc.list")
  l <- coda::as.mcmc.list(t3)
  expect_s3_class(l, "mcmc.list")
  expect_length(l, 3)
  expect_identical(lapply(l, dim), rep(list(c(4L, 2L)), 3))
  expect_identical(unname(as.matrix(l[[2]])), unname(t(t3$null[, 5:8])))
  withr::local_seed(8)
  t4 <- ignore_mixing(null_test(x, both, nsim = 14, thin = 2, chains = 3, progress = FALSE))
  expect_warning(l4 <- coda::as.mcmc.list(t4), "last sample of each chain of 5 was left out")
  expect_identical(lapply(l4, dim), rep(list(c(4L, 2L)), 3))
  expect_identical(unname(as.matrix(l4[[3]])), unname(t(t4$null[, 11:14])))
})

test_that("arguments after `nsim` match only in full, and a misnamed one is named", {
  x <- test_matrix()
  # `th`, `p` and `alt` are the statistic's: none of them becomes `thin`,
  # `progress` or `alternative`.
  scaled <- function(m, th, p, alt) agreement(m) * th + p + alt
  withr::local_seed(1)
  t <- null_test(x, scaled, nsim = 5, th = 2, p = 3, alt = 0.5, algorithm = "c0cat",
                 progress = FALSE)
  expect_identical(unname(t$observed), agreement(x) * 2 + 3.5)
  expect_identical(t$alternative, "two.sided")
  expect_identical(t$settings$thin, 1L)
  # A misspelt or shortened argument of the test reaches the statistic, whose
  # error then names the argument it was likely meant for.
  cases <- list(
    list(list(brunin = 10), "did you mean `burnin` (not `brunin`)?"),
    list(list(alt = "less"), "did you mean `alternative` (not `alt`)?"),
    list(list(wt = diag(6)), "did you mean `wt_row` or `wt_col` (not `wt`)?"),
    list(list(thn = 2, chans = 2),
         "did you mean `thin` (not `thn`), and `chains` (not `chans`)?")
  )
  for (case in cases) {
    err <- tryCatch(do.call(null_test, c(list(x, agreement, 5), case[[1]], progress = FALSE)),
                    error = identity)
    expect_s3_class(err, "morvane_error_statistic")
    expect_match(conditionMessage(err), "unused argument", fixed = TRUE)
    expect_match(conditionMessage(err), "after `nsim` match only by their full name", fixed = TRUE)
    expect_match(conditionMessage(err), case[[2]], fixed = TRUE)
  }
  # A name far from every argument of the test gets no guess.
  err <- tryCatch(null_test(x, agreement, 5, colour = "red", progress = FALSE), error = identity)
  expect_match(conditionMessage(err), "unused argument (colour = \"red\")", fixed = TRUE)
  expect_no_match(conditionMessage(err), "did you mean")
})

test_that("`x` is checked before the statistic runs on it", {
  # A data frame that claims 2 x 2147483647 cells, as a stand-in for a matrix
  # too large to make here.
  big <- structure(list(a = 1:2, b = 1:2), class = "data.frame",
                   row.names = c(NA_integer_, -.Machine$integer.max))
  ran <- FALSE
  stat <- function(m) {
    ran <<- TRUE
    1
  }
  for (fun in c("null_test", "burnin_trace")) {
    cl <- if (fun == "null_test") {
      quote(null_test(big, stat, nsim = 3, progress = FALSE))
    } else {
      quote(burnin_trace(big, steps = 3, statistic = stat, progress = FALSE))
    }
    err <- tryCatch(eval(cl), error = identity)
    expect_s3_class(err, "morvane_error_arg")
    expect_match(conditionMessage(err), "`x` must have at most 2147483647 cells", fixed = TRUE)
    expect_identical(err$call[[1]], as.name(fun))
    expect_false(ran, label = fun)
  }
})

test_that("the print-out names only the options that were used, under the user's call", {
  x <- test_matrix()
  w6 <- matrix(1, 6, 6)
  w5 <- matrix(1, 5, 5)
  withr::local_seed(1)
  w <- tryCatch(null_test(x, agreement, nsim = 5, swaps = "vertical", wt_col = w5,
                          progress = FALSE), warning = identity)
  expect_s3_class(w, "morvane_warning_unused")
  expect_identical(w$call[[1]], as.name("null_test"))
  withr::local_seed(1)
  t <- suppressWarnings(null_test(x, agreement, nsim = 5, swaps = "vertical", wt_col = w5,
                                  progress = FALSE))
  expect_no_match(printed(t), "weighted")
  expect_identical(t$settings$weights, c(row = FALSE, col = FALSE))

  # Alternating swaps in intervals of one step: every interval is a call of
  # its own, which starts with the first direction, so curvecat makes the
  # very draws of vertical trades, and says so.
  withr::local_seed(2)
  alt <- ignore_mixing(null_test(x, agreement, nsim = 20, swaps = "alternating", burnin = 1, thin = 1,
                   wt_row = w6, wt_col = w5, construction = "forward", progress = FALSE))
  withr::local_seed(2)
  vert <- ignore_mixing(null_test(x, agreement, nsim = 20, swaps = "vertical", burnin = 1, thin = 1,
                    wt_row = w6, construction = "forward", progress = FALSE))
  expect_identical(alt$null, vert$null)
  expect_match(printed(alt), "curvecat \\(vertical swaps only, as \"alternating\" starts every interval with them")
  expect_match(printed(alt), "weighted row pairs)", fixed = TRUE)
  for (algorithm in c("swapcat", "tswapcat")) {
    # A few single steps may not move: the warning says so, and is not what
    # is tested here.
    s <- suppressWarnings(null_test(x, agreement, nsim = 3, algorithm = algorithm,
                                    swaps = "alternating", wt_row = w6, wt_col = w5,
                                    burnin = 0, thin = 1, progress = FALSE))
    expect_match(printed(s), "horizontal swaps only", info = algorithm)
    # An alternating swap draws rows and columns from their weights whichever
    # way it goes.
    expect_match(printed(s), "weighted row and column pairs", info = algorithm)
  }
  long <- null_test(x, agreement, nsim = 3, swaps = "alternating", burnin = 10, thin = 1,
                    construction = "forward", progress = FALSE)
  expect_match(printed(long), "swaps alternating in the burn-in, then vertical only")
  even <- null_test(x, agreement, nsim = 3, swaps = "alternating", thin = 2, progress = FALSE)
  expect_match(printed(even), "curvecat (swaps alternating), 3 null matrices", fixed = TRUE)
  b <- burnin_trace(x, steps = 10, by = 1, swaps = "alternating", progress = FALSE)
  expect_match(paste(capture.output(print(b)), collapse = " "), "vertical swaps only")
})

test_that("weights given to c0cat or r0cat are checked, and said once to be ignored", {
  x <- matrix(c(1, 2, 3, 1, 2, 3, 3, 2, 1, 1, 2, 2, 1, 3, 3), 5)
  for (algorithm in c("c0cat", "r0cat")) {
    expect_error(null_test(x, sum, 5, algorithm = algorithm, wt_row = matrix(1, 3, 3),
                           progress = FALSE),
                 "`wt_row` must be a 5 x 5 matrix", class = "morvane_error_arg")
    warnings <- list()
    withCallingHandlers(
      null_test(x, sum, 5, algorithm = algorithm, wt_row = matrix(1, 5, 5),
                wt_col = matrix(1, 3, 3), progress = FALSE),
      warning = function(w) {
        warnings[[length(warnings) + 1]] <<- w
        invokeRestart("muffleWarning")
      }
    )
    expect_length(warnings, 1)
    expect_s3_class(warnings[[1]], "morvane_warning_unused")
    expect_match(conditionMessage(warnings[[1]]),
                 sprintf("`wt_row` and `wt_col` are not used by %s", algorithm), fixed = TRUE)
    expect_identical(warnings[[1]]$call[[1]], as.name("null_test"))
  }
})

test_that("figures print as a paper gives them", {
  fmt <- morvane:::fmt
  cases <- list(
    list(167975, "167,975"), list(-1234567, "-1,234,567"), list(999999999999999, "999,999,999,999,999"),
    list(1e15, "1e+15"), list(1e308, "1e+308"), list(-2.5e20, "-2.5e+20"),
    list(1234567.25, "1,234,567"), list(5.8, "5.8"), list(0.012345, "0.01234"),
    list(2.99996, "3"), list(1.5e-05, "1.5e-05"), list(-0, "0"), list(0, "0"),
    list(Inf, "Inf"), list(-Inf, "-Inf"), list(NA, "NA")
  )
  for (case in cases) expect_identical(fmt(case[[1]], 4), case[[2]], info = case[[2]])
  # Digits enough to tell the observed value from its quantiles, and no more.
  dd <- morvane:::distinguishing_digits
  expect_equal(dd(1.000012, c(0.9, 1.000034, 1.000012), 4), 6)
  expect_equal(dd(0.5, c(0.25, 0.75), 4), 4)
  expect_identical(morvane:::fmt_ses(c(-0.004, 1.23456, -2, NA)), c("0.00", "1.23", "-2.00", "NA"))
  expect_identical(morvane:::fmt_p(c(1, 0.75, 1 / 1000, 1 / 1001, 0.0496, NA)),
                   c("1", "0.75", "0.001", "0.000999", "0.0496", "NA"))

  # A statistic of the order of 1e306 prints in scientific notation, in lines
  # of ordinary length.
  x <- test_matrix()
  huge <- function(m) 1e306 * (agreement(m) + 0.5)
  withr::local_seed(3)
  t <- null_test(x, huge, nsim = 20, algorithm = "c0cat", progress = FALSE)
  out <- capture.output(print(t), print(summary(t)))
  expect_lt(max(nchar(out)), 100)
  # Its spread too: squares of 1e306 would overflow.
  expect_equal(unname(t$sd), sd(t$null / 1e306) * 1e306)
  expect_true(is.finite(t$ses))
  expect_match(printed(t), sprintf("huge %s", format(huge(x), digits = 4)), fixed = TRUE)
})

test_that("a p-value at the floor of the test is printed as it is, with a note", {
  x <- test_matrix()
  # The count of cells where a null matrix agrees with x is highest on x itself.
  same <- function(m) sum(m == x, na.rm = TRUE)
  withr::local_seed(4)
  t <- null_test(x, same, nsim = 99, algorithm = "c0cat", alternative = "greater",
                 progress = FALSE)
  expect_identical(unname(t$p), 1 / 100)
  expect_match(printed(t), "same 29 ")
  expect_match(printed(t), "p = 0.01 for `same` is the smallest p-value the test can give with 99 null values (1 / (99 + 1))",
               fixed = TRUE)
  withr::local_seed(4)
  two <- null_test(x, same, nsim = 99, algorithm = "c0cat", progress = FALSE)
  expect_match(printed(two), "p = 0.02 for `same` is the smallest p-value the test can give with 99 null values (2 / (99 + 1), two-sided)",
               fixed = TRUE)
  withr::local_seed(4)
  less <- null_test(x, same, nsim = 99, algorithm = "c0cat", alternative = "less",
                    progress = FALSE)
  expect_no_match(printed(less), "smallest p-value")
})

# The serial construction by hand: the position from the first uniform, then r
# reversed blocks from x, then nsim - r forward blocks from x, each block one
# routine call (a reversed block of "alternating" runs its directions backwards:
# with an even thin it starts with the second one).
serial_by_hand <- function(x, nsim, algorithm, thin, swaps, statistic) {
  r <- min(floor((nsim + 1) * runif(1)), nsim)
  second <- swaps == "alternating" && thin %% 2 == 0
  other <- if (algorithm == "curvecat") "horizontal" else "vertical"
  block <- function(m, reversed) {
    if (reversed && second) {
      m <- call_native(algorithm, m, 1, swaps = other)
      return(call_native(algorithm, m, thin - 1, swaps = swaps))
    }
    call_native(algorithm, m, thin, swaps = swaps)
  }
  run <- function(n, reversed) {
    cur <- x
    vapply(seq_len(n), function(k) statistic(cur <<- block(cur, reversed)), 0)
  }
  back <- run(r, TRUE)
  forward <- run(nsim - r, FALSE)
  list(r = r, null = c(rev(back), forward))
}

test_that("the serial construction draws the position, then the reversed run, then the forward run", {
  x <- independent_codes(test_matrix())
  cases <- list(
    list(algorithm = "curvecat", thin = 2, swaps = "alternating"),
    list(algorithm = "curvecat", thin = 3, swaps = "alternating"),
    list(algorithm = "swapcat", thin = 4, swaps = "alternating"),
    list(algorithm = "swapcat", thin = 5, swaps = "horizontal")
  )
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    withr::local_seed(30 + i)
    want <- serial_by_hand(x, 12, case$algorithm, case$thin, case$swaps, agreement)
    after <- .Random.seed
    withr::local_seed(30 + i)
    t <- null_test(x, agreement, 12, algorithm = case$algorithm, thin = case$thin,
                   swaps = case$swaps, progress = FALSE)
    label <- paste(case, collapse = " ")
    expect_identical(.Random.seed, after, label = label)
    expect_identical(t$settings$construction, "serial", label = label)
    expect_identical(t$settings$position, as.integer(want$r), label = label)
    expect_identical(unname(t$null[1, ]), want$null, label = label)
    expect_identical(t$settings$burnin, 0L, label = label)
  }
})

test_that("the construction defaults to what the chain allows, and refuses what it does not", {
  x <- test_matrix()
  defaults <- c(curvecat = "serial", swapcat = "serial", tswapcat = "forward",
                c0cat = "independent", r0cat = "independent")
  for (algorithm in names(defaults)) {
    withr::local_seed(1)
    t <- null_test(x, agreement, 5, algorithm = algorithm, progress = FALSE)
    expect_identical(t$settings$construction, defaults[[algorithm]], label = algorithm)
  }
  expect_error(null_test(x, agreement, 5, algorithm = "tswapcat", construction = "serial"),
               "tswapcat's retries are not", class = "morvane_error_arg")
  expect_error(null_test(x, agreement, 6, construction = "serial", chains = 2),
               "one path through `x`", class = "morvane_error_arg")
  expect_error(null_test(x, agreement, 5, construction = "sideways"),
               "`construction` must be one of", class = "morvane_error_arg")
  expect_match(printed(null_test(x, agreement, 5, thin = 2, progress = FALSE)),
               "one path through x, thin 2: [0-5] of them before x")
})

test_that("the statistic sees a matrix, on x and on the null matrices, whatever x's container", {
  x <- test_matrix()
  kinds <- list(matrix = x, data_frame = as.data.frame(x),
                factors = as.data.frame(x, stringsAsFactors = TRUE))
  for (name in names(kinds)) {
    seen <- character()
    f <- function(m) {
      seen <<- c(seen, class(m)[1])
      agreement(m)
    }
    withr::local_seed(4)
    t <- ignore_mixing(null_test(kinds[[name]], f, 9, thin = 2, progress = FALSE))
    expect_true(all(seen %in% c("matrix", "factor")), label = name)
    expect_identical(t$observed[[1]], as.double(agreement(x)), label = name)
  }
})
