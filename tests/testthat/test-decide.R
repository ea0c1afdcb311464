# decide: a decision at a level, settled one tail at a time by three test
# martingales, the run stopped once every statistic is settled.

# The three martingales of a tail after each draw of `z`, on the log scale, by
# numerical integration of their mixtures rather than the package's closed
# forms; each integrand is scaled by its largest value on the interval. `below`
# tests a chance of at least a - r, `above` one of at most a, `bet` bets against
# exchangeability on a chance below a / 2.
by_integration <- function(z, a, r) {
  log_integral <- function(log_f, lo, hi, peak) {
    top <- log_f(min(max(peak, lo), hi))
    top + log(stats::integrate(function(q) exp(log_f(q) - top), lo, hi, rel.tol = 1e-10)$value)
  }
  times <- function(k, v) if (k == 0) 0 else k * v
  vapply(seq_along(z), function(t) {
    L <- sum(z[seq_len(t)])
    log_lr <- function(against) {
      function(q) times(L, log(q / against)) + times(t - L, log((1 - q) / (1 - against)))
    }
    q <- a - r
    spread <- log_integral(log_lr(q), 0, q, L / t) - log(q)
    at_zero <- if (L == 0) -t * log(1 - q) else -Inf
    above <- log_integral(log_lr(a), a, 1, L / t) - log(1 - a)
    log_polya <- function(q) log(t + 1) + lchoose(t, L) + times(L, log(q)) + times(t - L, log(1 - q))
    bet <- log_integral(log_polya, 0, a / 2, L / t) - log(a / 2)
    c(below = log((exp(at_zero - spread) + 1) / 2) + spread, above = above, bet = bet)
  }, c(below = 0, above = 0, bet = 0))
}

# Where a tail of `v` is settled at level `a` and risk `r`, and how: rejected
# at the first draw where `below` reaches 1 / r, kept where `above` does.
settled_by_hand <- function(v, obs, tail, a, r) {
  z <- v == obs | (if (tail == "greater") v > obs else v < obs)
  m <- by_integration(z, a, r)
  rejects <- which(m["below", ] >= -log(r))
  keeps <- which(m["above", ] >= -log(r))
  at <- min(rejects, keeps, Inf)
  list(at = at, rejected = length(rejects) > 0 && at == rejects[[1]],
       bet = m["bet", ])
}

test_that("the closed forms are the martingales' mixtures", {
  z <- c(FALSE, FALSE, TRUE, FALSE, FALSE, FALSE, TRUE, TRUE, FALSE, FALSE)
  for (a in c(0.025, 0.3)) {
    got <- morvane:::tail_martingales(cumsum(z), seq_along(z), a, 0.01)
    want <- by_integration(z, a, 0.01)
    expect_equal(got$below, unname(want["below", ]), tolerance = 1e-8)
    expect_equal(got$above, unname(want["above", ]), tolerance = 1e-8)
    expect_equal(got$bet, unname(want["bet", ]), tolerance = 1e-8)
  }
  # Far in a tail the mixtures are 0, never NaN.
  far <- morvane:::tail_martingales(c(0, 1e6), c(1e6, 1e6), 0.6, 0.001)
  expect_false(anyNA(unlist(far)))
})

# One tail's decision over iid draws at chance `q`, through the package's
# run-level state: TRUE (at least as extreme) as a null value above 0.
decided_on <- function(z, a, r) {
  state <- morvane:::decision_state(c(s = 0), "greater", list(level = a, risk = r))
  null <- matrix(ifelse(z, 1, -1), 1)
  morvane:::decision_update(state, null)
  list(at = state$at, decision = state$decision)
}

test_that("an ideal p-value below the level is rejected, even above half of it", {
  # Between a / 2 and a a betting strategy that bets below a / 2 loses: the
  # decision must not wait for it.
  for (q in c(0.005, 0.03, 0.04)) {
    z <- withr::with_seed(7, stats::runif(60000) < q)
    expect_identical(decided_on(z, 0.05, 1e-3)$decision, "rejected", label = paste("q =", q))
  }
  z <- withr::with_seed(7, stats::runif(60000) < 0.07)
  expect_identical(decided_on(z, 0.05, 1e-3)$decision, "not rejected")
})

# A statistic's decision by hand from the null values `v` of a run without
# stopping: where it is settled (the budget when it is not), how, and the bet's
# e-value and anytime-valid p-value there.
by_hand_decision <- function(v, obs, alternative, budget, level = 0.05, risk = 1e-3) {
  share <- if (alternative == "two.sided") 0.5 else 1
  tails <- if (alternative == "two.sided") c("less", "greater") else alternative
  each <- lapply(tails, function(tail) settled_by_hand(v, obs, tail, level * share, risk * share))
  reject_at <- min(Inf, unlist(lapply(each, function(d) if (d$rejected) d$at)))
  keep_at <- if (all(vapply(each, function(d) is.finite(d$at) && !d$rejected, TRUE))) {
    max(vapply(each, `[[`, 0, "at"))
  } else Inf
  at <- min(reject_at, keep_at, budget)
  list(
    at = as.integer(at),
    decision = if (!is.finite(min(reject_at, keep_at))) "undecided" else if (reject_at <= keep_at) "rejected" else "not rejected",
    e = mean(vapply(each, function(d) exp(d$bet[[at]]), 0)),
    p = min(1, length(tails) / max(vapply(each, function(d) exp(max(d$bet[seq_len(at)])), 0)))
  )
}

# Columns sorted: neighbours agree far more often than in any shuffle of them.
sorted_columns <- function() apply(matrix(rep(1:3, length.out = 40), 8), 2, sort)
runs <- function(m) sum(m[-1, ] == m[-nrow(m), ])
corner <- function(m) m[1, 1] + m[8, 5] / 10

test_that("a decided run stops where its draws settle it, on the values of the run without stopping", {
  x <- sorted_columns()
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
    want <- by_hand_decision(full$null[1, ], full$observed[[1]], case[[2]], case[[3]])
    expect_identical(want$decision, case[[4]], label = label)
    expect_identical(unname(got$decision), want$decision, label = label)
    expect_identical(ncol(got$null), want$at, label = label)
    expect_identical(got$null, full$null[, seq_len(want$at), drop = FALSE], label = label)
    # The ordinary p-value of the values drawn, and the bet's at the stop.
    expect_equal(unname(got$p), unname(figures(got$observed, got$null, case[[2]])$p), label = label)
    expect_equal(unname(got$e_value), want$e, tolerance = 1e-8, label = label)
    expect_equal(unname(got$p_anytime), want$p, tolerance = 1e-8, label = label)
  }
})

test_that("each of several statistics is decided, with its bets, at its own stop; an NA one holds nothing back", {
  x <- sorted_columns()
  three <- function(m) c(runs = runs(m), corner = corner(m), none = NA)
  withr::local_seed(3)
  full <- suppressWarnings(null_test(x, three, 2000, algorithm = "c0cat", progress = FALSE))
  withr::local_seed(3)
  got <- suppressWarnings(null_test(x, three, 2000, algorithm = "c0cat", decide = 0.05,
                                    p_adjust = "none", progress = FALSE))
  want <- lapply(c("runs", "corner"), function(s) {
    by_hand_decision(full$null[s, ], full$observed[[s]], "two.sided", 2000)
  })
  expect_identical(unname(got$decision), c(vapply(want, `[[`, "", "decision"), NA))
  expect_identical(unname(got$settings$decided), c(vapply(want, `[[`, 0L, "at"), 0L))
  expect_identical(ncol(got$null), max(vapply(want, `[[`, 0L, "at")))
  expect_equal(unname(got$e_value[1:2]), vapply(want, `[[`, 0, "e"), tolerance = 1e-8)
  expect_equal(unname(got$p_anytime[1:2]), vapply(want, `[[`, 0, "p"), tolerance = 1e-8)
  expect_match(methods_text(got), "Of the 3 statistics, 1 rejected, 1 not rejected, 1 without a decision (NA).",
               fixed = TRUE)
})

test_that("a clear rejection needs little more than the fewest draws any such decision needs", {
  # With no null value as extreme, no decision at a tail's level a can be taken
  # with a risk of at most r before log(r) / log(1 - a) draws.
  for (case in list(list(0.05, 1e-3, 1), list(0.05, 1e-3, 0.5), list(0.1, 1e-2, 1))) {
    a <- case[[1]] * case[[3]]
    r <- case[[2]] * case[[3]]
    m <- morvane:::tail_martingales(rep(0, 2000), 1:2000, a, r)
    at <- which(m$below >= -log(r))[[1]]
    fewest <- log(r) / log(1 - a)
    expect_gte(at, fewest)
    # The mixture's price and the margin of r below a: at most a third more.
    expect_lte(at, 1.3 * fewest)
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
    list(list(decide = 0.05, algorithm = "c0cat", chains = 2), "several chains do not"),
    list(list(decide = 0.01, risk = 0.01, construction = "parallel"),
         "`risk` \\(0.01\\) must be smaller than the level of `decide` \\(0.01\\)"),
    list(list(risk = -1, algorithm = "c0cat"), "`risk` must be a chance between 0 and 1"),
    list(list(decide = 0.05, algorithm = "tswapcat"),
         "tswapcat's steps are not their own reversal, so none of its constructions can stop at a decision. Use c0cat or r0cat")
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
  expect_match(morvane:::panel_caption(one, 1), sprintf("; rejected at 0.05 after %d null values$", at))
  expect_match(morvane:::panel_caption(both, 1), "; undecided at 0.05$")
})
