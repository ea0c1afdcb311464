# null_test(): the run through the chain engine, its constructions and arguments.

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
    # c0cat and r0cat have nothing to construct, and refuse a construction.
    forward <- if (case$algorithm %in% c("c0cat", "r0cat")) list() else list(construction = "forward")
    t <- ignore_tswapcat(ignore_mixing(do.call(null_test, c(list(x, quote(agreement), nsim = 30,
                                   alternative = "less", progress = FALSE), forward, case))))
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
  w <- ignore_mixing(null_test(x, agreement, nsim = 5, burnin = 3, thin = 2,
                               wt_row = diag(0, 6) + 1, swaps = "vertical",
                               construction = "forward", progress = FALSE))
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
  expect_warning(u <- null_test(x, unnamed, nsim = 19, progress = FALSE),
                 "Every null value of `unnamed[2]` equals the observed value", fixed = TRUE,
                 class = "morvane_warning_constant")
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
  long <- ignore_mixing(null_test(x, agreement, nsim = 3, swaps = "alternating", burnin = 10,
                                  thin = 1, construction = "forward", progress = FALSE))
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
      null_test(x, sum, 19, algorithm = algorithm, wt_row = matrix(1, 5, 5),
                wt_col = matrix(1, 3, 3), progress = FALSE),
      warning = function(w) {
        warnings[[length(warnings) + 1]] <<- w
        invokeRestart("muffleWarning")
      }
    )
    # The sum of `x` is kept by every null model, which is said too.
    expect_length(warnings, 2)
    expect_s3_class(warnings[[2]], "morvane_warning_constant")
    expect_s3_class(warnings[[1]], "morvane_warning_unused")
    expect_match(conditionMessage(warnings[[1]]),
                 sprintf("`wt_row` and `wt_col` are not used by %s", algorithm), fixed = TRUE)
    expect_identical(warnings[[1]]$call[[1]], as.name("null_test"))
  }
})

# The serial construction by hand: the position from the first uniform, then r
# reversed blocks from x, then nsim - r forward blocks from x, each block one
# single call (a reversed block of "alternating" runs its directions backwards:
# with an even thin it starts with the second one).
serial_by_hand <- function(x, nsim, algorithm, thin, swaps, statistic) {
  r <- min(floor((nsim + 1) * runif(1)), nsim)
  second <- swaps == "alternating" && thin %% 2 == 0
  other <- if (algorithm == "curvecat") "horizontal" else "vertical"
  block <- function(m, reversed) {
    if (reversed && second) {
      m <- call_exported(algorithm, m, 1, swaps = other)
      return(call_exported(algorithm, m, thin - 1, swaps = swaps))
    }
    call_exported(algorithm, m, thin, swaps = swaps)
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
    t <- ignore_tswapcat(ignore_mixing(null_test(x, agreement, 5, algorithm = algorithm, progress = FALSE)))
    expect_identical(t$settings$construction, defaults[[algorithm]], label = algorithm)
  }
  expect_error(null_test(x, agreement, 5, algorithm = "tswapcat", construction = "serial"),
               "tswapcat's retries are not", class = "morvane_error_arg")
  expect_error(null_test(x, agreement, 6, construction = "serial", chains = 2),
               "one path through `x`", class = "morvane_error_arg")
  # NA is no way to leave the choice to the algorithm: it is refused as
  # NA_character_ is, never taken for the forward chain.
  for (given in list("sideways", NA, NA_character_, character(0))) {
    expect_error(null_test(x, agreement, 5, construction = given),
                 "`construction` must be one of", class = "morvane_error_arg")
    expect_error(null_matrices(x, 5, construction = given),
                 "`construction` must be one of", class = "morvane_error_arg")
  }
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

test_that("a burn-in that the run does not spend is said to be ignored, once", {
  x <- test_matrix()
  withr::local_seed(1)
  expect_warning(null_test(x, agreement, 9, burnin = 50, progress = FALSE),
                 "`burnin` is not spent by the serial construction, whose path runs through `x` and needs none; it was ignored.",
                 fixed = TRUE, class = "morvane_warning_unused")
  said <- capture_warnings(ignore_mixing(
    null_test(x, agreement, 9, burnin = 50, construction = "forward", progress = FALSE)
  ))
  expect_length(said, 0)
  expect_silent(null_test(x, agreement, 9, progress = FALSE, thin = 200))
})
