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
  expect_equal(unname(t$mixing$ess),
               min(coda::effectiveSize(coda::mcmc(finite)), morvane:::geyer_ess(finite)))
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

test_that("the effective sample size leans low on short and clumped series, and is exact on a worked one", {
  # c(0, 0, 1, 1): autocovariances 0.25, 0.0625, -0.125, -0.0625 (divided by n);
  # the first pair sums to 0.3125, the second is negative and ends the sequence:
  # tau = (2 * 0.3125 - 0.25) / 0.25 = 1.5, ESS = 4 / 1.5.
  expect_equal(morvane:::geyer_ess(c(0, 0, 1, 1)), 4 / 1.5)
  withr::local_seed(2)
  # Thirty independent values, each held for ten steps: about 30 independent ones.
  clumped <- replicate(50, morvane:::series_ess(rep(rnorm(30), each = 10)))
  expect_lt(max(clumped), 60)
  # Independent values: close to their number, and never above it.
  iid <- replicate(50, morvane:::series_ess(rnorm(200)))
  expect_lte(max(iid), 200)
  expect_gt(stats::median(iid), 150)
})

test_that("the compiled effective sample sizes are the per-series estimates, statistic by statistic", {
  withr::local_seed(3)
  ar1 <- function(n, phi) as.double(stats::filter(rnorm(n), phi, "recursive"))
  series <- c(
    lapply(c(3, 5, 20, 199, 999), ar1, phi = 0.6),
    list(ar1(300, -0.7), ar1(300, 0.98), rep(c(1, 2), 40), as.double(1:30),
         c(rep(0, 40), 1, rep(0, 40)), round(rnorm(150) * 2), rep(5, 30),
         c(ar1(100, 0.5), NA, Inf, ar1(50, 0.5)), 1e200 * ar1(60, 0.3))
  )
  # One row per series, in two chains of 60 and the rest where they are long enough.
  for (s in series) {
    per_chain <- if (length(s) > 120) list(s[1:60], s[-(1:60)]) else list(s)
    got <- .Call(morvane:::`_morvane_ess_cpp`, matrix(unlist(per_chain), 1), lengths(per_chain))
    expect_identical(as.vector(got$finite), vapply(per_chain, function(v) as.double(sum(is.finite(v))), 0))
    got <- got$ess
    want <- vapply(per_chain, function(v) {
      v <- v[is.finite(v)]
      if (length(v) < 3 || morvane:::scaled_sd(v) == 0) 0 else morvane:::series_ess(morvane:::standardise(v))
    }, 0)
    expect_equal(as.vector(got), want, tolerance = 1e-12, label = paste(length(s), "values"))
  }
  # Many statistics at once give each one's own.
  m <- t(vapply(1:20, function(i) ar1(99, i / 25), numeric(99)))
  expect_equal(.Call(morvane:::`_morvane_ess_cpp`, m, 99L)$ess[, 1],
               apply(m, 1, function(v) morvane:::series_ess(morvane:::standardise(v))), tolerance = 1e-12)
})

test_that("the scale reductions of many statistics at once are coda's, statistic by statistic", {
  withr::local_seed(5)
  m <- 3
  n <- 40
  ar1 <- function(phi) as.double(stats::filter(rnorm(m * n), phi, "recursive"))
  rows <- rbind(t(vapply(c(0, 0.5, 0.9, 0.99), ar1, numeric(m * n))),
                rep(c(0, 1, 4), each = n) + rnorm(m * n),  # chains far apart
                rep(2, m * n), c(Inf, rnorm(m * n - 1)), round(rnorm(m * n)), 1e200 * rnorm(m * n))
  want <- apply(rows, 1, morvane:::psrf_one, m = m, n = n)
  expect_equal(morvane:::psrf_upper(rows, m, n), want, tolerance = 1e-12)
  expect_true(all(is.na(morvane:::psrf_upper(rows[1:2, 1:9], 3, 3))))
})

test_that("a forward chain below the default thin, or too short to judge, is never passed in silence", {
  x <- test_matrix()
  default <- morvane:::default_thin(x, "curvecat")
  cases <- list(
    list(nsim = 99, thin = 1, thin_below = TRUE, unjudged = FALSE,
         msg = sprintf("`thin` is below the default of %d for this matrix", default),
         line = sprintf("Mixing: `thin` is below the default of %d for this matrix", default)),
    list(nsim = 10, thin = default, thin_below = FALSE, unjudged = TRUE,
         msg = "The mixing cannot be judged for `agreement`: from 10 finite null values (it takes at least 20).",
         line = "Mixing: cannot be judged for `agreement` from 10 null values")
  )
  for (case in cases) {
    withr::local_seed(4)
    msg <- NULL
    t <- withCallingHandlers(
      null_test(x, agreement, nsim = case$nsim, thin = case$thin, construction = "forward",
                progress = FALSE),
      morvane_warning_mixing = function(w) {
        msg <<- conditionMessage(w)
        invokeRestart("muffleWarning")
      }
    )
    expect_identical(t$mixing$thin_below, case$thin_below)
    # The thin it names for a forward chain is never below the default.
    if (isTRUE(t$mixing$low[[1]])) expect_gte(t$mixing$thin[[1]], default)
    expect_identical(unname(t$mixing$unjudged), case$unjudged)
    expect_match(msg, case$msg, fixed = TRUE)
    expect_match(printed(t), case$line, fixed = TRUE)
  }
  # The serial construction names the same thin and the same few values without
  # a warning: its p-value is exact at any thin.
  withr::local_seed(4)
  expect_no_warning(s <- null_test(x, agreement, nsim = 10, thin = 1, progress = FALSE))
  expect_false(s$mixing$thin_below)
  expect_false(s$mixing$unjudged[[1]])
  # At the default thin a forward chain long enough to judge passes as before.
  withr::local_seed(4)
  expect_no_warning(f <- null_test(x, agreement, nsim = 99, construction = "forward",
                                   progress = FALSE))
  expect_gt(f$mixing$ess[[1]], 0.25 * 99)
})

test_that("a forward chain whose values have no spread cannot be judged, and says so", {
  x <- test_matrix()
  # Null values without spread that differ from the observed value: p at its floor.
  flat <- function(m) if (identical(m, x)) 1 else 0
  withr::local_seed(1)
  expect_warning(
    t <- null_test(x, flat, nsim = 50, construction = "forward", progress = FALSE),
    "The mixing cannot be judged for `flat`: its 50 finite null values have no spread.",
    fixed = TRUE, class = "morvane_warning_mixing"
  )
  expect_true(is.na(t$mixing$ess[[1]]))
  # A statistic the null model keeps fixed gets that warning, not this one too.
  fixed <- function(m) sum(m == "a", na.rm = TRUE)
  said <- capture_warnings(null_test(x, fixed, nsim = 50, construction = "forward",
                                     progress = FALSE))
  expect_length(said, 1)
  expect_match(said, "equals the observed value, so the test cannot tell anything (its p-value of 1 says nothing). Either curvecat keeps", fixed = TRUE)
})

test_that("a construction other than serial or forward is not judged by the ESS", {
  x <- test_matrix()
  withr::local_seed(1)
  t <- null_test(x, agreement, nsim = 30, progress = FALSE)
  t$settings$construction <- "parallel"
  m <- morvane:::mixing_verdict(t, 1000L)
  expect_true(is.na(m$ess[[1]]))
  expect_false(m$low[[1]] || m$unjudged[[1]] || m$thin_below)
  expect_null(m$psrf)
  expect_no_warning(morvane:::warn_if_mixing_slowly(m, NULL, "curvecat"))
})

test_that("every tswapcat test says its null is not uniform, in its warning, print, summary and data frame", {
  x <- test_matrix()
  run <- function() ignore_mixing(null_test(x, agreement, nsim = 30, algorithm = "tswapcat",
                                            progress = FALSE))
  withr::local_seed(3)
  # On every test, not once a session: the second says it as the first did.
  for (k in 1:2) {
    expect_warning(t <- run(), "tswapcat's null is not uniform", class = "morvane_warning_tswapcat")
  }
  # A user who knows it muffles it by its class, and nothing else is said.
  expect_no_warning(withCallingHandlers(run(), morvane_warning_tswapcat = function(w) invokeRestart("muffleWarning")))
  note <- "on a class of 834 matrices its test of a true null on their number rejected at level 0.10 in 0.14 to 0.15 of the runs, at any thinning."
  expect_match(printed(t), note, fixed = TRUE)
  expect_match(printed(summary(t)), note, fixed = TRUE)
  expect_match(printed(t), "For an exact test use swapcat or curvecat.", fixed = TRUE)
  expect_match(attr(as.data.frame(t), "note"), note, fixed = TRUE)
  withr::local_seed(3)
  plain <- null_test(x, agreement, nsim = 30, algorithm = "swapcat", progress = FALSE)
  expect_no_match(printed(plain), "not uniform")
  expect_null(attr(as.data.frame(plain), "note"))
})

test_that("the verdict names the remedy of its cause, and stays short for many statistics", {
  x <- test_matrix()
  # Every cell's agreement with its neighbour below: 25 statistics, most slow at thin 1.
  cells <- function(m) stats::setNames(as.double((m[-1, ] == m[-nrow(m), ]) %in% TRUE), paste0("c", 1:25))
  withr::local_seed(6)
  msg <- NULL
  # A few cells the swaps cannot change warn of that, apart.
  t <- suppressWarnings(withCallingHandlers(
    null_test(x, cells, nsim = 200, algorithm = "swapcat", thin = 1, progress = FALSE),
    morvane_warning_mixing = function(w) {
      msg <<- conditionMessage(w)
      invokeRestart("muffleWarning")
    }
  ), classes = "morvane_warning_constant")
  m <- t$mixing
  low <- which(m$low)
  expect_gt(length(low), 6)
  expect_match(msg, sprintf(
    "The chain mixes too slowly for %d of the 25 statistics (`%s`, `%s`, `%s`, `%s`, `%s`, `%s` and %d more; summary() shows each one): effective sample sizes %d to %d of 200; a `thin` of about %s would bring them near `nsim`.",
    length(low), names(low)[1], names(low)[2], names(low)[3], names(low)[4], names(low)[5],
    names(low)[6], length(low) - 6, min(round(m$ess[low])), max(round(m$ess[low])),
    format(max(m$thin[low]), big.mark = ",")
  ), fixed = TRUE)
  expect_match(printed(t), sprintf("Mixing: too slow for `%s`, .* and %d more \\(effective sample size [0-9]+ to [0-9]+ of 200\\): raise `thin`",
                                   names(low)[1], length(low) - 6))

  # Chains that disagree while each has values enough call for a longer run, with
  # the digits that show the reduction above its limit.
  t$mixing$low[] <- FALSE
  t$mixing$unsettled[] <- FALSE
  t$mixing$unsettled[2] <- TRUE
  t$mixing$psrf <- stats::setNames(rep(1.05, 25), names(t$observed))
  t$mixing$psrf[2] <- 1.1004
  line <- printed(t)
  expect_match(line, "Mixing: the chains disagree for `c2` (potential scale reduction 1.1004, above 1.1): raise `burnin` or `thin`", fixed = TRUE)
  expect_no_match(line, "too slow")
  # One statistic judged among several is named.
  one <- t
  one$mixing$unsettled[] <- FALSE
  one$mixing$ess[] <- NA
  one$mixing$ess[["c2"]] <- 150
  one$mixing$unjudged[] <- FALSE
  expect_match(printed(one), "Mixing: effective sample size c2 150 of 200 null values", fixed = TRUE)
  expect_identical(morvane:::fmt_psrf(c(1.1004, 1.25, 1.0996, 1.1, NA)),
                   c("1.1004", "1.25", "1.10", "1.10", "NA"))
})

test_that("independent draws with few finite null values say so, not that a chain mixes slowly", {
  x <- test_matrix()
  # Finite on x and on about one null matrix in eight: those whose first column
  # starts as x's does.
  rare <- function(m) if (identical(m[1:2, 1], x[1:2, 1])) agreement(m) else NA_real_
  withr::local_seed(5)
  msgs <- character()
  t <- withCallingHandlers(null_test(x, rare, nsim = 99, algorithm = "c0cat", progress = FALSE),
                           warning = function(w) {
                             msgs <<- c(msgs, conditionMessage(w))
                             invokeRestart("muffleWarning")
                           })
  finite <- sum(is.finite(t$null))
  expect_lt(finite, 0.25 * 99)
  said <- paste(msgs, collapse = " ")
  expect_match(said, sprintf("Too few finite null values were left for `rare`: %d of 99", finite), fixed = TRUE)
  expect_no_match(said, "mixes too slowly|thin")
})
