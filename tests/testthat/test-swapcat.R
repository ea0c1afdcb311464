# swapcat, and what it shares with tswapcat (test-tswapcat.R): the worked cases
# run through the routine and the exported function alike.

test_that("the 2 x 2 checkerboard in every mode, both forms, routine and function", {
  # Every attempt on a 2 x 2 checkerboard succeeds, whatever the uniforms, so each
  # iteration takes four and swaps; the index rows start as (1, 3) and (2, 4).
  codes <- matrix(c(1L, 2L, 2L, 1L), 2) # rows (1, 2) and (2, 1)
  x <- matrix(c("p", "q", "q", "p"), 2, dimnames = list(c("A", "B"), c("u", "v")))
  swapped <- matrix(c("q", "p", "p", "q"), 2, dimnames = dimnames(x))
  cases <- list(
    list("horizontal", 1, rbind(c(3L, 1L), c(4L, 2L))),
    list("horizontal", 2, rbind(c(1L, 3L), c(2L, 4L))),
    list("vertical", 1, rbind(c(2L, 4L), c(1L, 3L))),
    list("vertical", 2, rbind(c(1L, 3L), c(2L, 4L))),
    list("alternating", 1, rbind(c(3L, 1L), c(4L, 2L))),
    list("alternating", 2, rbind(c(4L, 2L), c(3L, 1L)))
  )
  for (f in c("swapcat", "tswapcat")) {
    fun <- api_algorithms[[f]]$fun
    for (cs in cases) {
      mode <- cs[[1]]
      n <- cs[[2]]
      label <- paste(f, mode, n)
      withr::local_seed(n)
      expect_identical(call_native(f, codes, n, mode, "index"), cs[[3]], label = label)
      expect_true(advanced_by(n, 4 * n), label = label)
      expect_identical(call_native(f, codes, n, mode), if (n == 1) codes[2:1, ] else codes,
                       label = label)
      withr::local_seed(8)
      expect_identical(fun(x, n_iter = n, swaps = mode, output = "index"),
                       structure(cs[[3]], dimnames = dimnames(x)), label = label)
      expect_true(advanced_by(8, 4 * n), label = label)
      withr::local_seed(8)
      expect_identical(fun(x, n_iter = n, swaps = mode),
                       if (n == 1) swapped else x, label = label)
    }
  }
})

test_that("rejected attempts use up swapcat's iterations and tswapcat's budget", {
  # No checkerboard anywhere: swapcat draws 4 uniforms per iteration, tswapcat 4 per
  # attempt and nrow x ncol attempts per iteration, and nothing moves.
  cases <- list(
    list(m = rbind(c(1L, 1L), c(2L, 2L)), n = 3L),
    list(m = matrix(7L, 3, 4), n = 2L),
    list(m = rbind(1:4, 1:4, 1:4), n = 2L)
  )
  for (case in cases) {
    x <- structure(case$m, dimnames = list(letters[seq_len(nrow(case$m))], NULL))
    for (mode in c("vertical", "horizontal", "alternating")) {
      label <- paste(mode, nrow(x), "x", ncol(x))
      budget <- c(swapcat = 1, tswapcat = length(x))
      for (f in c("swapcat", "tswapcat")) {
        withr::local_seed(6)
        expect_identical(call_exported(f, case$m, case$n, mode, "index"),
                         matrix(seq_along(case$m), nrow(case$m)), label = label)
        expect_true(advanced_by(6, 4 * case$n * budget[[f]]), label = label)
        withr::local_seed(6)
        expect_identical(call_exported(f, case$m, case$n, mode), case$m, label = label)
        expect_true(advanced_by(6, 4 * case$n * budget[[f]]), label = label)
        for (output in c("values", "index")) {
          withr::local_seed(6)
          want <- if (output == "values") x else structure(
            matrix(seq_along(x), nrow(x)), dimnames = dimnames(x))
          expect_identical(api_algorithms[[f]]$fun(x, n_iter = case$n, swaps = mode,
                                                   output = output), want, label = label)
          expect_true(advanced_by(6, 4 * case$n * budget[[f]]), label = label)
        }
      }
    }
  }
})

test_that("swapcat follows the uniform pair draws, row pair first", {
  m <- outer(1:5, 1:6, function(i, j) (i + j) %% 3L)  # rich in checkerboards
  for (mode in c("vertical", "horizontal", "alternating")) {
    withr::local_seed(31)
    expected <- model_swapcat(m, 40, mode, function() model_uniform_pair(5),
                              function() model_uniform_pair(6))
    withr::local_seed(31)
    expect_identical(call_exported("swapcat", m, 40L, mode, "index"), expected$index)
    withr::local_seed(31)
    expect_identical(call_exported("swapcat", m, 40L, mode), expected$values)
  }
})

test_that("the value form is the same in all modes; the index form says how cells moved", {
  withr::local_seed(76)
  m <- matrix(sample(1:3, 6 * 5, replace = TRUE), 6)
  vals <- lapply(c("vertical", "horizontal", "alternating"), function(mode) {
    withr::local_seed(77)
    call_exported("swapcat", m, 500L, mode)
  })
  expect_identical(vals[[1]], vals[[2]])
  expect_identical(vals[[1]], vals[[3]])
  expect_margins_kept(vals[[1]], m)
  for (f in c("swapcat", "tswapcat")) {
    withr::local_seed(78)
    h <- call_exported(f, m, 300L, "horizontal", "index")
    expect_identical(row(m)[c(h)], as.vector(row(m)))
    withr::local_seed(78)
    v <- call_exported(f, m, 300L, "vertical", "index")
    expect_identical(col(m)[c(v)], as.vector(col(m)))
    withr::local_seed(78)
    a <- call_exported(f, m, 300L, "alternating", "index")
    withr::local_seed(78)
    expect_identical(take(m, a), call_exported(f, m, 300L, "alternating"))
    expect_margins_kept(take(m, a), m)
  }
})

test_that("invalid swaps words are refused once the call is not degenerate", {
  m <- matrix(1:4, 2)
  for (f in c("curvecat", "swapcat", "tswapcat")) {
    for (bad in c("Vertical", "vertical ", "", "both")) {
      withr::local_seed(1)
      expect_error(call_native(f, m, 1L, bad, "values", "ignored", -1),
                   "Invalid swaps parameter. Must be 'vertical', 'horizontal', or 'alternating'.",
                   fixed = TRUE)
      expect_true(advanced_by(1, 0))
    }
  }
})
