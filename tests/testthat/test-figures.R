# The figures of a test (R/figures.R), on fixed null values.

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

test_that("a null without spread has SES 0 at the observed value, +-Inf off it, also when its values differ by rounding only", {
  f <- figures(c(s = 5), rep(4, 6), "greater")
  expect_identical(unname(f$ses), Inf)
  expect_identical(unname(figures(c(s = 3), rep(4, 6), "less")$ses), -Inf)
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

test_that("the figures of many statistics at once are each statistic's own, as R defines them", {
  withr::local_seed(4)
  k <- 40
  null <- matrix(round(rnorm(k * 30), sample(0:2, k * 30, TRUE)), k)
  # Missing values, infinities of both signs, constant rows and huge values.
  null[sample(length(null), 60)] <- NA
  null[sample(length(null), 30)] <- Inf
  null[sample(length(null), 30)] <- -Inf
  null[5, ] <- 2
  null[6, ] <- NA
  null[7, ] <- 1e300 * null[7, ]
  # Counts, as most statistics are, in a short range and in a long one.
  null[8:12, ] <- rbinom(5 * 30, 20, 0.3)
  null[13, ] <- round(rnorm(30) * 1e6)
  null[14, ] <- rep(c(3, 4), 15)
  observed <- stats::setNames(c(null[cbind(1:k, 1)][-(1:3)], NA, 0.5, 1), paste0("s", 1:k))
  for (alternative in c("two.sided", "greater", "less")) {
    f <- suppressWarnings(figures(observed, null, alternative), classes = "morvane_warning_null_values")
    for (i in seq_len(k)) {
      v <- null[i, !is.na(null[i, ])]
      obs <- observed[[i]]
      if (!length(v)) {
        expect_true(is.na(f$mean[[i]]) && is.na(f$quantiles[i, 1]) && is.na(f$p[[i]]))
        next
      }
      finite <- v[is.finite(v)]
      eq <- morvane:::ties(v, obs)
      want <- c(
        n_null = length(v), n_inf = length(v) - length(finite),
        mean = if (length(finite)) mean(finite) else NA,
        sd = if (length(finite) > 1) morvane:::scaled_sd(finite) else NA,
        below = if (is.na(obs)) NA else sum(v < obs & !eq),
        equal = if (is.na(obs)) NA else sum(eq)
      )
      got <- vapply(names(want), function(w) unname(f[[w]][[i]]), 0)
      expect_equal(got, want, tolerance = 1e-14, label = paste(alternative, i))
      expect_identical(unname(f$quantiles[i, ]),
                       morvane:::null_quantiles(v, morvane:::quantile_probs[[alternative]]),
                       label = paste(alternative, i))
      expect_identical(f$no_spread[[i]], all(morvane:::ties(v, v[1])))
    }
  }
})
