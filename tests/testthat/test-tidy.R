# tidy() and glance() of a test, tidy() of a burn-in trace.

# Tests of every shape tidy() meets: one statistic, several, the pairs, a run
# stopped at a decision, independent draws.
tidy_cases <- function() {
  x <- test_matrix()
  two <- function(m) c(rows = agreement(m), cols = agreement(t(m)))
  run <- function(seed, ...) withr::with_seed(seed, ignore_mixing(null_test(x, ..., progress = FALSE)))
  list(
    one = run(1, agreement, nsim = 99),
    several = run(2, two, nsim = 99, construction = "forward", chains = 2, thin = 20,
                  alternative = "greater"),
    pairs = run(3, stat_pairs("a"), nsim = 49, algorithm = "c0cat"),
    decided = run(4, two, nsim = 999, construction = "parallel", thin = 5, decide = 0.05,
                  alternative = "less"),
    c0cat = run(5, two, nsim = 49, algorithm = "c0cat", p_adjust = "BH")
  )
}

test_that("tidy() has the figures of as.data.frame() under broom's names", {
  same <- c(term = "statistic", estimate = "observed", null_mean = "null_mean",
            null_sd = "null_sd", ses = "ses", p.value = "p", p.adjusted = "p_adjusted",
            n_null = "n_null", alternative = "alternative", decision = "decision",
            p_anytime = "p_anytime", e_value = "e_value", species_a = "species_a",
            species_b = "species_b")
  cases <- tidy_cases()
  for (case in names(cases)) {
    t <- cases[[case]]
    td <- tidy(t)
    df <- as.data.frame(t)
    expect_s3_class(td, "tbl_df")
    shared <- same[same %in% names(df)]
    expect_identical(intersect(names(same), names(td)), names(shared), label = case)
    for (col in names(shared)) expect_identical(td[[col]], df[[shared[[col]]]], label = paste(case, col))
    # The quantiles bound the tails of the alternative only.
    q <- unname(t$quantiles)
    bounds <- switch(t$alternative, two.sided = list(q[, 1], q[, 3]), greater = list(-Inf, q[, 2]),
                     less = list(q[, 1], Inf))
    expect_equal(td$conf.low, rep(bounds[[1]], length.out = nrow(td)), label = case)
    expect_equal(td$conf.high, rep(bounds[[2]], length.out = nrow(td)), label = case)
    # An ESS where the values form chains, and only there.
    chained <- case %in% c("one", "several")
    expect_identical("ess" %in% names(td), chained, label = case)
    if (chained) expect_identical(td$ess, unname(t$mixing$ess))
  }
})

test_that("tidy() adjusts by the method it is given, as as.data.frame() does", {
  t <- tidy_cases()$c0cat
  expect_identical(tidy(t, p_adjust = "none")$p.adjusted, tidy(t)$p.value)
  expect_identical(tidy(t, p_adjust = "holm")$p.adjusted, as.data.frame(t, p_adjust = "holm")$p_adjusted)
  expect_error(tidy(t, p_adjust = "holms"), class = "morvane_error_arg")
})

test_that("glance() is one row of how the null model ran and whether it mixed", {
  cases <- tidy_cases()
  g <- lapply(cases, glance)
  for (case in names(g)) {
    t <- cases[[case]]
    expect_s3_class(g[[case]], "tbl_df")
    expect_identical(nrow(g[[case]]), 1L)
    expect_identical(g[[case]]$nsim, ncol(t$null), label = case)
    expect_identical(g[[case]]$statistics, length(t$observed), label = case)
    expect_identical(g[[case]]$algorithm, t$settings$algorithm, label = case)
  }
  expect_identical(g$decided$nsim_asked, 999L)
  expect_lt(g$decided$nsim, 999L)
  expect_identical(g$several[c("construction", "chains", "alternative")],
                   tibble::tibble(construction = "forward", chains = 2L, alternative = "greater"))
  expect_identical(g$c0cat$p_adjust, "BH")
  expect_identical(g$one$min_ess, min(cases$one$mixing$ess))
  # Values that form no chain have no verdict on mixing.
  for (case in c("pairs", "decided", "c0cat")) {
    expect_identical(g[[case]][c("min_ess", "mixing")],
                     tibble::tibble(min_ess = NA_real_, mixing = NA_character_), label = case)
  }
})

test_that("glance() names what is wrong with the mixing, and the restriction", {
  x <- test_matrix()
  fixed <- matrix(FALSE, nrow(x), ncol(x))
  fixed[1, 1:2] <- TRUE
  withr::local_seed(6)
  slow <- suppressWarnings(null_test(x, agreement, nsim = 99, construction = "forward", thin = 1,
                                     burnin = 10, fixed = fixed, row_strata = rep(1:2, 3),
                                     progress = FALSE))
  g <- glance(slow)
  expect_match(g$mixing, "thin below default", fixed = TRUE)
  expect_identical(unlist(g[c("fixed_cells", "row_strata", "col_strata")]),
                   c(fixed_cells = 2L, row_strata = 2L, col_strata = 0L))
  expect_identical(glance(tidy_cases()$one)$mixing, "good")
})

test_that("tidy() of a burn-in trace has every curve in long form", {
  withr::local_seed(7)
  b <- burnin_trace(test_matrix(), "swapcat", steps = 400, by = 20, statistic = agreement,
                    progress = FALSE)
  td <- tidy(b)
  expect_s3_class(td, "tbl_df")
  n <- nrow(b$trace)
  expect_identical(td$curve, rep(c("changed", "agreement"), each = n))
  expect_identical(td$step, rep(b$trace$step, 2))
  expect_identical(td$value, c(b$trace$changed, b$trace$agreement))
  expect_identical(td$level, rep(unname(b$level), each = n))
  expect_identical(td$band, rep(unname(b$band), each = n))
  expect_identical(td$settled, rep(unname(b$settled), each = n))
})
