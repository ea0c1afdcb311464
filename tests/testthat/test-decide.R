# decide: a decision at a level, settled one tail at a time by three test
# martingales, the run stopped once every statistic is settled.

# The three martingales of a tail after each draw of `z`, on the log scale, by
# numerical integration of their mixtures rather than the package's closed
# forms; each integrand is scaled by its largest value on the interval.
by_integration <- function(z, a) {
  log_integral <- function(log_f, lo, hi, peak) {
    top <- log_f(min(max(peak, lo), hi))
    top + log(stats::integrate(function(q) exp(log_f(q) - top), lo, hi, rel.tol = 1e-10)$value)
  }
  vapply(seq_along(z), function(t) {
    L <- sum(z[seq_len(t)])
    times <- function(k, v) if (k == 0) 0 else k * v
    log_lr <- function(q) times(L, log(q / a)) + times(t - L, log((1 - q) / (1 - a)))
    spread <- log_integral(log_lr, 0, a, L / t) - log(a)
    at_zero <- if (L == 0) -t * log(1 - a) else -Inf
    above <- log_integral(log_lr, a, 1, L / t) - log(1 - a)
    log_polya <- function(q) log(t + 1) + lchoose(t, L) + times(L, log(q)) + times(t - L, log(1 - q))
    bet <- log_integral(log_polya, 0, a / 2, L / t) - log(a / 2)
    c(below = log((exp(at_zero - spread) + 1) / 2) + spread, above = above, bet = bet)
  }, c(below = 0, above = 0, bet = 0))
}

# Where a tail of `v` is settled at level `a` and risk `r`, and how.
settled_by_hand <- function(v, obs, tail, a, r) {
  z <- v == obs | (if (tail == "greater") v > obs else v < obs)
  m <- by_integration(z, a)
  rejects <- which(m["below", ] >= -log(r) & cummax(m["bet", ]) >= -log(a))
  keeps <- which(m["above", ] >= -log(r))
  at <- min(rejects, keeps, Inf)
  list(at = at, rejected = length(rejects) > 0 && at == rejects[[1]],
       bet = m["bet", ])
}

test_that("the closed forms are the martingales' mixtures", {
  z <- c(FALSE, FALSE, TRUE, FALSE, FALSE, FALSE, TRUE, TRUE, FALSE, FALSE)
  for (a in c(0.025, 0.3)) {
    got <- morvane:::tail_martingales(z, a, 0.01)
    want <- by_integration(z, a)
    expect_equal(got$below, unname(want["below", ]), tolerance = 1e-8)
    expect_equal(got$above, unname(want["above", ]), tolerance = 1e-8)
    expect_equal(got$bet, unname(want["bet", ]), tolerance = 1e-8)
  }
})

test_that("a decided run stops where its draws settle it, on the values of the run without stopping", {
  # Columns sorted: neighbours agree far more often than in any shuffle of them.
  x <- apply(matrix(rep(1:3, length.out = 40), 8), 2, sort)
  runs <- function(m) sum(m[-1, ] == m[-nrow(m), ])
  corner <- function(m) m[1, 1] + m[8, 5] / 10
  cases <- list(
    # statistic, alternative, budget, decision
    list(runs, "greater", 2000, "rejected"),
    list(runs, "two.sided", 2000, "rejected"),
    list(corner, "two.sided", 2000, "not rejected"),
    list(runs, "two.sided", 100, "undecided")
  )
  for (case in cases) {
    label <- paste(case[[2]], case[[3]])
    withr::local_seed(11)
    full <- null_test(x, case[[1]], case[[3]], algorithm = "c0cat", alternative = case[[2]],
                      progress = FALSE)
    withr::local_seed(11)
    got <- null_test(x, case[[1]], case[[3]], algorithm = "c0cat", alternative = case[[2]],
                     decide = 0.05, progress = FALSE)
    share <- if (case[[2]] == "two.sided") 0.5 else 1
    tails <- if (case[[2]] == "two.sided") c("less", "greater") else case[[2]]
    each <- lapply(tails, function(tail) {
      settled_by_hand(full$null[1, ], full$observed[[1]], tail, 0.05 * share, 1e-3 * share)
    })
    reject_at <- min(Inf, unlist(lapply(each, function(d) if (d$rejected) d$at)))
    keep_at <- if (all(vapply(each, function(d) is.finite(d$at) && !d$rejected, TRUE))) {
      max(vapply(each, `[[`, 0, "at"))
    } else Inf
    at <- min(reject_at, keep_at, case[[3]])
    expect_identical(unname(got$decision), case[[4]], label = label)
    expect_identical(ncol(got$null), as.integer(at), label = label)
    expect_identical(got$null, full$null[, seq_len(at), drop = FALSE], label = label)
    # The ordinary p-value of the values drawn, and the bet's at the stop.
    expect_equal(unname(got$p), unname(figures(got$observed, got$null, case[[2]])$p), label = label)
    bets <- vapply(each, function(d) exp(d$bet[[at]]), 0)
    best <- vapply(each, function(d) exp(max(d$bet[seq_len(at)])), 0)
    expect_equal(unname(got$e_value), mean(bets), tolerance = 1e-8, label = label)
    expect_equal(unname(got$p_anytime), min(1, length(tails) / max(best)), tolerance = 1e-8,
                 label = label)
  }
})

test_that("a clear rejection needs little more than the fewest draws any such decision needs", {
  # With no null value as extreme, no decision at a tail's level a can be taken
  # with a risk of at most r before log(r) / log(1 - a) draws.
  for (case in list(list(0.05, 1e-3, 1), list(0.05, 1e-3, 0.5), list(0.1, 1e-2, 1))) {
    a <- case[[1]] * case[[3]]
    r <- case[[2]] * case[[3]]
    m <- morvane:::tail_martingales(rep(FALSE, 2000), a, r)
    at <- which(m$below >= -log(r) & cummax(m$bet) >= -log(a))[[1]]
    fewest <- log(r) / log(1 - a)
    expect_gte(at, fewest)
    expect_lte(at, 1.25 * fewest)
  }
})

test_that("`decide` is refused where the values cannot be judged in order, and with early_stop", {
  x <- test_matrix()
  cases <- list(
    list(list(decide = 0.05), "the serial construction cannot stop early.*`construction = \"parallel\"`"),
    list(list(decide = 0.05, construction = "forward"), "not exchangeable with the observed one"),
    list(list(decide = 0.05, construction = "parallel", early_stop = 5),
         "`decide` and `early_stop` are two ways of stopping early"),
    list(list(decide = 1, construction = "parallel"), "`decide` must be NULL .* not 1[.]"),
    list(list(decide = "0.05", construction = "parallel"), "`decide` must be NULL"),
    list(list(decide = 0.05, risk = 0, construction = "parallel"), "`risk` must be a chance between 0 and 1"),
    list(list(decide = 0.05, algorithm = "c0cat", chains = 2), "several chains do not")
  )
  for (case in cases) {
    expect_error(do.call(null_test, c(list(x, agreement, 99, progress = FALSE), case[[1]])),
                 case[[2]], class = "morvane_error_arg", label = case[[2]])
  }
})

test_that("the parallel construction decides alike under every plan", {
  skip_if_not_installed("future")
  x <- fixture()
  run <- function() {
    withr::with_seed(5, null_test(x, function(m) c(a = agreement(m), b = m[1, 1]), 3000,
                                  construction = "parallel", thin = 2, decide = 0.1,
                                  progress = FALSE)[c("null", "decision", "p_anytime", "e_value")])
  }
  expect_same_on_workers(run)
})

test_that("print, summary, plot, methods_text and as.data.frame say what was decided, and when", {
  x <- apply(matrix(rep(1:3, length.out = 40), 8), 2, sort)
  runs <- function(m) sum(m[-1, ] == m[-nrow(m), ])
  two <- function(m) c(runs = runs(m), corner = m[1, 1] + m[8, 5] / 10)
  withr::local_seed(11)
  one <- null_test(x, runs, 2000, algorithm = "c0cat", decide = 0.05, progress = FALSE)
  withr::local_seed(11)
  both <- null_test(x, two, 150, algorithm = "c0cat", decide = 0.05, progress = FALSE)
  at <- one$settings$decided[[1]]
  expect_identical(both$decision, c(runs = "undecided", corner = "not rejected"))
  cases <- list(
    list(printed(one), sprintf(
      "Decision at 0.05 (risk 0.001, at most 2,000 null values; Fischer & Ramdas 2024): rejected at null value %s. p is the usual p-value of the %s null values drawn; the anytime-valid p-value of the bets (%s) is valid whenever the run stopped.",
      format(at, big.mark = ","), format(at, big.mark = ","), morvane:::fmt_p(one$p_anytime))),
    list(printed(both), sprintf(
      "`runs` undecided (the budget ran out first); `corner` not rejected at null value %d.",
      both$settings$decided[["corner"]])),
    list(gsub("\\s+", " ", paste(capture.output(print(summary(one))), collapse = " ")),
         "The SES of a run stopped at a decision is biased by the stopping; the decision is not."),
    list(methods_text(one), sprintf(
      "each tail at level 0.025 and risk 0.0005. The statistic was rejected after %d null values.", at)),
    list(methods_text(both), "Of the 2 statistics, 1 not rejected, 1 undecided."),
    list(methods_text(one), "with up to 2,000 null matrices")
  )
  for (case in cases) expect_match(case[[1]], case[[2]], fixed = TRUE)
  # The smallest p-value with so few null values is what a decision needed,
  # not a reason to draw more.
  expect_no_match(printed(one), "more null matrices can give a smaller one", fixed = TRUE)
  expect_match(printed(one), "decision", fixed = TRUE)
  df <- as.data.frame(both)
  expect_identical(df$decision, c("undecided", "not rejected"))
  expect_equal(df$p_anytime, unname(both$p_anytime))
  expect_equal(df$e_value, unname(both$e_value))
  expect_null(as.data.frame(null_test(x, runs, 19, algorithm = "c0cat", progress = FALSE))$decision)
  expect_match(morvane:::panel_caption(one, 1), sprintf("; rejected at 0.05 after %d$", at))
  expect_match(morvane:::panel_caption(both, 1), "; undecided at 0.05$")
})
