# early_stop: Besag and Clifford's sequential p-value, each statistic and tail
# with its own stopping index, the run stopped once every statistic has stopped.

test_that("a tail stops at its h-th value at least as extreme, ties and NA as the rule says", {
  v <- c(3, NA, 5, 1, 5, 7, 2, 5)
  cases <- list(
    # obs, h, tail, index
    list(5, 1, "greater", 3L),
    list(5, 3, "greater", 6L),
    list(5, 5, "greater", NA_integer_),
    list(2, 2, "less", 7L),
    list(NA, 1, "less", NA_integer_)
  )
  for (case in cases) {
    expect_identical(stopping_index(v, case[[1]], case[[2]], case[[3]]), case[[4]],
                     label = paste(case[1:3], collapse = " "))
  }
})

test_that("the p-values are h / L for a stopped tail and (g + 1) / (n + 1) for the other", {
  obs <- c(a = 5, b = 0)
  null <- rbind(a = c(6, 1, 7, 2, 8, 3), b = c(0.5, 1, 2, 3, 4, 5))
  fig <- test_figures(obs, null, "two.sided")
  got <- early_stop_figures(fig, obs, null, "two.sided", 2)
  # a: greater stops at value 3 (6, 7), p = 2 / 3; less has 3 values <= 5 by value 6:
  # its 2nd at 4, p = 2 / 4. b: greater stops at 2, p = 1; no value <= 0: (0 + 1) / 7.
  expect_equal(got$p_greater, c(a = 2 / 3, b = 1))
  expect_equal(got$p_less, c(a = 2 / 4, b = 1 / 7))
  expect_equal(got$p, c(a = 1, b = 2 / 7))
  expect_identical(stopped_at(obs, null, "two.sided", 2), c(4L, NA))
  expect_identical(stopped_at(obs, null, "greater", 2), c(3L, 2L))
  expect_equal(early_stop_figures(fig, obs, null, "greater", 2)$p, c(a = 2 / 3, b = 1))
})

test_that("a stop is told per statistic for a few, and in sum for many", {
  x <- fixture()
  # Whether each column is back in its own order, rare under c0cat, and two cells.
  same <- function(m) {
    c(vapply(1:6, function(k) as.double(identical(m[, k], x[, k])), 0),
      one = m[1, 1] == 1, two = m[2, 1] == 2)
  }
  cells <- function(m) stats::setNames(same(m), c(paste0("col", 1:6), "one", "two"))
  withr::local_seed(3)
  t <- suppressWarnings(null_test(x, cells, 60, algorithm = "c0cat", alternative = "greater",
                                  early_stop = 2, progress = FALSE))
  stopped <- t$settings$stopped
  expect_true(any(is.na(stopped)) && any(!is.na(stopped)))
  never <- names(stopped)[is.na(stopped)]
  expect_match(printed(t), sprintf(
    "%d of the 8 statistics stopped, at null values %d to %d, the 2nd at least as extreme as the observed one; %s did not stop: fewer than 2 of their %d null values were as extreme as the observed one, so their p-values are the usual ones.",
    sum(!is.na(stopped)), min(stopped, na.rm = TRUE), max(stopped, na.rm = TRUE),
    paste0("`", never, "`", collapse = ", "), ncol(t$null)
  ), fixed = TRUE)
  expect_identical(morvane:::ordinal(c(1, 2, 3, 4, 11, 12, 13, 21, 22, 103, 111)),
                   c("1st", "2nd", "3rd", "4th", "11th", "12th", "13th", "21st", "22nd", "103rd", "111th"))
})

test_that("c0cat stops early on the values of the run without stopping, each statistic from its own index", {
  x <- fixture()
  stat <- function(m) c(first = m[1, 1], agree = agreement(m))
  withr::local_seed(8)
  full <- null_test(x, stat, 400, algorithm = "c0cat", alternative = "greater", progress = FALSE)
  withr::local_seed(8)
  t <- null_test(x, stat, 400, algorithm = "c0cat", alternative = "greater", early_stop = 3,
                 progress = FALSE)
  n <- ncol(t$null)
  expect_lt(n, 400)
  expect_identical(t$null, full$null[, seq_len(n)])
  at <- vapply(1:2, function(i) which(full$null[i, ] >= t$observed[[i]])[3], 0L)
  expect_identical(unname(t$settings$stopped), at)
  expect_identical(names(t$settings$stopped), c("first", "agree"))
  expect_identical(n, max(at))
  expect_equal(unname(t$p), 3 / at)
  expect_identical(t$settings$early_stop, 3L)
  expect_identical(t$settings$nsim_asked, 400L)
  expect_match(printed(t), sprintf("Early stop (early_stop = 3, at most 400 null values): `first` stopped at null value %d, the 3rd at least as extreme as the observed one; `agree` stopped at null value %d", at[1], at[2]), fixed = TRUE)
  s <- paste(capture.output(summary(t)), collapse = " ")
  expect_match(gsub("\\s+", " ", s), "The SES of a stopped run is biased by the stopping and rests on few null values", fixed = TRUE)
  # A statistic that never gets h extreme values runs to nsim, with the usual p.
  withr::local_seed(8)
  expect_warning(
    never <- null_test(x, function(m) -1, 30, algorithm = "r0cat", early_stop = 30,
                       alternative = "less", progress = FALSE),
    class = "morvane_warning_constant"
  )
  expect_identical(ncol(never$null), 30L)
  expect_equal(unname(never$p), 1)
})

test_that("a statistic without a p-value is said to have none, and to keep the run going", {
  x <- fixture()
  few <- function(m) c(agree = agreement(m), none = NA)
  many <- function(m) c(stats::setNames(m[1, ], paste0("c", 1:6)), agree = agreement(m), none = NA)
  cases <- list(
    list(few, "`none` has no p-value (its observed value is NA), so it could not stop, and the run drew all 60 null values"),
    list(many, "`none` has no p-value (its observed value is NA), so it could not stop, and the run drew all 60 null values")
  )
  for (case in cases) {
    withr::local_seed(8)
    t <- suppressWarnings(null_test(x, case[[1]], 60, algorithm = "c0cat", alternative = "greater",
                                    early_stop = 2, progress = FALSE))
    expect_identical(ncol(t$null), 60L)
    expect_true(is.na(t$p[["none"]]))
    expect_match(printed(t), case[[2]], fixed = TRUE)
    expect_no_match(printed(t), "`none` did not stop", fixed = TRUE)
  }
})

test_that("bad early_stop values are refused with what to use instead", {
  x <- fixture()
  cases <- list(
    list(quote(null_test(x, agreement, 9, early_stop = 2)),
         "the serial construction cannot stop early, as its position of `x` on the path needs `nsim` in advance"),
    list(quote(null_test(x, agreement, 9, construction = "forward", early_stop = 2)),
         "the values of a forward chain from `x` are not exchangeable with the observed one. Use `construction = \"parallel\"`"),
    list(quote(null_test(x, agreement, 9, construction = "parallel", early_stop = 0)),
         "`early_stop` must be NULL (no stopping) or a whole number from 1 to `nsim` (9), not 0"),
    list(quote(null_test(x, agreement, 9, construction = "parallel", early_stop = 10)),
         "from 1 to `nsim` (9), not 10"),
    list(quote(null_test(x, agreement, 9, construction = "parallel", early_stop = 2.5)),
         "not 2.5"),
    list(quote(null_test(x, agreement, 9, construction = "parallel", early_stop = NA)),
         "a whole number from 1 to `nsim` (9), not the logical NA"),
    list(quote(null_test(x, agreement, 9, algorithm = "c0cat", chains = 2, early_stop = 2)),
         "Use `chains = 1` with `early_stop`, or `early_stop = NULL`.")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "morvane_error_arg")
  }
})
