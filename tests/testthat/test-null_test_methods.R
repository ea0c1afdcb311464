# What a test shows (R/null_test_print.R, R/null_test_values.R): print(), summary(), coda's chains.

test_that("summary and print work with infinite null values and say so", {
  x <- rbind(c(1, 0, 0, 1), c(0, 1, 1, 0), c(1, 1, 0, 0), c(0, 0, 1, 1))
  lg <- function(m) log(sum(m[1, 1:2] == 1))
  withr::local_seed(1)
  t <- null_test(x, lg, 99, progress = FALSE)
  n_inf <- sum(t$null == -Inf)
  expect_gt(n_inf, 0)
  expect_identical(unname(t$n_inf), as.double(n_inf))
  fin <- t$null[is.finite(t$null)]
  expect_equal(unname(t$mean), mean(fin))
  expect_match(printed(t), sprintf("%d of the 99 null values of `lg` are -Inf", n_inf))
  expect_match(printed(t), sprintf("null mean, sd and SES use only the %d finite ones", 99 - n_inf))
  skip_if_not_installed("coda")
  s <- summary(t)
  expect_equal(unname(s$ess), min(coda::effectiveSize(coda::mcmc(fin)), morvane:::geyer_ess(fin)))
  expect_match(printed(s), "null mean, sd, SES and ESS use only")
})

test_that("print and summary show the key numbers and say what they mean", {
  x <- test_matrix()
  withr::local_seed(5)
  t <- ignore_mixing(null_test(x, agreement, nsim = 99, burnin = 20, thin = 5,
                               alternative = "greater", construction = "forward", progress = FALSE))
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
  expect_warning(f <- null_test(x, flat, nsim = 19, algorithm = "c0cat", progress = FALSE),
                 class = "morvane_warning_constant")
  expect_identical(unname(f$ses), 0)
  expect_match(printed(f), "so the test cannot tell anything (its p-value of 1 says nothing). Very likely c0cat keeps this statistic fixed, through what it keeps (every column's category counts). An algorithm that keeps less would let it vary: r0cat keeps the rows' counts instead.", fixed = TRUE)
  expect_match(printed(f), "SES is 0 for `flat`: all null values are equal")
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
  expect_warning(l4 <- coda::as.mcmc.list(t4), "last samples of each chain of 5 were left out")
  expect_identical(lapply(l4, dim), rep(list(c(4L, 2L)), 3))
  expect_identical(unname(as.matrix(l4[[3]])), unname(t(t4$null[, 11:14])))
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
  expect_identical(morvane:::fmt_p(c(1, 0.75, 1 / 1000, 1 / 1001, 0.0496, 2e-04, 1 / 99999, NA)),
                   c("1", "0.75", "0.001", "0.000999", "0.0496", "0.0002", "0.00001", "NA"))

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

test_that("a p-value of 9,999 null values prints in decimals, as a paper gives it", {
  # Every column in order: the most agreement between neighbouring rows that
  # shuffled columns can give, which a shuffle matches with chance 20^-8.
  x <- matrix(rep(c(1, 1, 1, 2, 2, 2), 8), 6)
  withr::local_seed(1)
  t <- null_test(x, agreement, nsim = 9999, algorithm = "c0cat", progress = FALSE)
  expect_identical(unname(t$p), 2 / 10000)
  row <- grep("^ *agreement", capture.output(print(t)), value = TRUE)
  expect_match(row, "^ *agreement +32 .* 0.0002$")
  expect_match(printed(t), "p = 0.0002 for `agreement` is the smallest p-value", fixed = TRUE)
  expect_no_match(printed(summary(t)), "e-0", fixed = TRUE)
})

test_that("print and summary show the n statistics of the smallest adjusted p-values", {
  x <- test_matrix()
  withr::local_seed(4)
  t <- null_test(x, stat_pairs("a", "b"), nsim = 99, algorithm = "c0cat", progress = FALSE)
  rows <- function(out) sub("^ *(sp[0-9]:sp[0-9]).*", "\\1", grep("^ *sp[0-9]:sp[0-9]", out, value = TRUE))
  first <- names(t$p)[order(t$p_adjusted, t$p)[1:3]]
  expect_identical(rows(capture.output(print(t, n = 3))), first)
  # Each of the summary's three tables shows the same rows, kept by summary().
  for (out in list(capture.output(print(summary(t, n = 3))),
                   capture.output(print(summary(t), n = 3)))) {
    expect_identical(rows(out), rep(first, 3))
    expect_match(paste(out, collapse = " "), "... and 7 more statistics, by adjusted p-value", fixed = TRUE)
  }
  expect_length(rows(capture.output(print(summary(t)))), 30)
  expect_length(rows(capture.output(print(summary(t, n = Inf)))), 30)
  expect_length(rows(capture.output(print(t, n = Inf))), 10)
  # n = 0 leaves the tables out, cleanly, and the notes in.
  for (out in list(capture.output(print(t, n = 0)), capture.output(print(summary(t, n = 0))))) {
    expect_length(rows(out), 0)
    expect_no_match(paste(out, collapse = " "), "<0 rows>|statistic +observed")
    expect_match(paste(out, collapse = " "), "The table of the 10 statistics is left out (n = 0): as.data.frame() gives it.", fixed = TRUE)
    expect_match(paste(out, collapse = " "), "p adjusted: the p-values", fixed = TRUE)
  }
  # A bad `n` is refused before anything prints.
  for (n in list(-1, 2.5, NA, "3", c(1, 2))) {
    for (show in list(function() print(t, n = n), function() summary(t, n = n),
                      function() print(summary(t), n = n))) {
      out <- capture.output(err <- tryCatch(show(), error = identity))
      expect_s3_class(err, "morvane_error_arg")
      expect_match(conditionMessage(err), "`n` must be a single whole number of 0 or more", fixed = TRUE)
      expect_length(out, 0)
    }
  }
})

test_that("a null without spread that the observed value lies off has an infinite SES", {
  skip_if_not_installed("ade4")
  data("doubs", package = "ade4", envir = environment())
  f <- as.matrix(doubs$fish)
  # Species pairs that never share a site: 4 on the data, none on any null matrix.
  excl <- function(m) {
    Y <- (m != 0) * 1
    S <- crossprod(Y)
    sum(S[upper.tri(S)] == 0)
  }
  withr::local_seed(1001)
  t <- null_test(f, excl, nsim = 999, progress = FALSE)
  expect_identical(unname(c(t$observed, t$no_spread, t$ses)), c(4, TRUE, Inf))
  expect_equal(unname(t$p), 0.002)
  expect_match(printed(t), "SES is Inf for `excl`: all null values are equal (the null has no spread), and the observed value differs from them.", fixed = TRUE)
  expect_match(printed(summary(t)), "SES is Inf for `excl`", fixed = TRUE)
  expect_identical(as.data.frame(t)$ses, Inf)
})

test_that("as.mcmc() counts a serial path's steps as the trace does, in doubles", {
  skip_if_not_installed("coda")
  x <- test_matrix()
  withr::local_seed(8)
  t <- ignore_mixing(null_test(x, agreement, nsim = 9, thin = 4, progress = FALSE))
  r <- t$settings$position
  expect_true(r > 0 && r < 9)
  # Values on both sides of x: no single series, two chains from x.
  expect_error(coda::as.mcmc(t), "one coda series cannot show the gap at `x`",
               class = "morvane_error_chains")
  expect_warning(l <- coda::as.mcmc.list(t), "coda needs chains of the same length")
  n <- min(r, 9 - r)
  expect_identical(lapply(l, coda::mcpar), rep(list(c(4, 4 * n, 4)), 2))
  expect_identical(as.vector(l[[1]]), t$null[1, rev(seq_len(r))][seq_len(n)])
  expect_identical(as.vector(l[[2]]), t$null[1, r + seq_len(n)])
  # One side only: one series, at the steps the trace plots it; thin * nsim
  # beyond 2^31 - 1 still counts.
  for (position in c(0L, 9L)) {
    one <- t
    one$settings$position <- position
    one$settings$thin <- 500000000L
    m <- coda::as.mcmc(one)
    steps <- morvane:::trace_steps(one$settings)
    expect_equal(as.vector(time(m)), steps)
    expect_false(anyNA(steps))
  }
})
