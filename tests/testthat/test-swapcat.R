checker <- matrix(c(1L, 2L, 2L, 1L), 2)  # rows (1, 2) and (2, 1)

test_that("the 2 x 2 checkerboard in every mode, both forms", {
  # Index rows start as (1, 3) and (2, 4).
  expected <- list(
    horizontal = list(rbind(c(3L, 1L), c(4L, 2L)), rbind(c(1L, 3L), c(2L, 4L))),
    vertical = list(rbind(c(2L, 4L), c(1L, 3L)), rbind(c(1L, 3L), c(2L, 4L))),
    alternating = list(rbind(c(3L, 1L), c(4L, 2L)), rbind(c(4L, 2L), c(3L, 1L)))
  )
  for (f in c("swapcat", "tswapcat")) {
    for (mode in names(expected)) {
      for (n in 1:2) {
        set.seed(n)
        expect_identical(call6(f, checker, n, mode, "index"), expected[[mode]][[n]])
        expect_true(advanced_by(n, 4 * n))
        expect_identical(call6(f, checker, n, mode),
                         if (n == 1) checker[2:1, ] else checker)
      }
    }
  }
})

test_that("rejected attempts use up swapcat's iterations and tswapcat's budget", {
  cases <- list(
    list(m = rbind(c(1L, 1L), c(2L, 2L)), n = 3L),
    list(m = matrix(7L, 3, 4), n = 2L),
    list(m = rbind(1:4, 1:4, 1:4), n = 2L)
  )
  for (case in cases) {
    for (mode in c("vertical", "horizontal", "alternating")) {
      set.seed(6)
      expect_identical(call6("swapcat", case$m, case$n, mode, "index"),
                       matrix(seq_along(case$m), nrow(case$m)))
      expect_true(advanced_by(6, 4 * case$n))
      set.seed(6)
      expect_identical(call6("tswapcat", case$m, case$n, mode), case$m)
      expect_true(advanced_by(6, 4 * case$n * length(case$m)))
    }
  }
})

test_that("swapcat follows the uniform pair draws, row pair first", {
  m <- outer(1:5, 1:6, function(i, j) (i + j) %% 3L)  # rich in checkerboards
  for (mode in c("vertical", "horizontal", "alternating")) {
    set.seed(31)
    expected <- model_swapcat(m, 40, mode, function() model_uniform_pair(5),
                              function() model_uniform_pair(6))
    set.seed(31)
    expect_identical(call6("swapcat", m, 40L, mode, "index"), expected$index)
    set.seed(31)
    expect_identical(call6("swapcat", m, 40L, mode), expected$values)
  }
})

test_that("tswapcat retries within its budget, following the same draws", {
  m <- rbind(c(1L, 1L, 2L, 3L), c(1L, 2L, 1L, 3L), c(3L, 3L, 3L, 1L))
  for (mode in c("vertical", "horizontal", "alternating")) {
    set.seed(12)
    expected <- model_swapcat(m, 25, mode, function() model_uniform_pair(3),
                              function() model_uniform_pair(4), budget = 12)
    set.seed(12)
    expect_identical(call6("tswapcat", m, 25L, mode, "index"), expected$index)
  }
})

test_that("the value form is the same in all modes; the index form says how cells moved", {
  m <- matrix(sample(1:3, 6 * 5, replace = TRUE), 6)
  vals <- lapply(c("vertical", "horizontal", "alternating"), function(mode) {
    set.seed(77)
    call6("swapcat", m, 500L, mode)
  })
  expect_identical(vals[[1]], vals[[2]])
  expect_identical(vals[[1]], vals[[3]])
  expect_counts_kept(vals[[1]], m)
  for (f in c("swapcat", "tswapcat")) {
    set.seed(78)
    h <- call6(f, m, 300L, "horizontal", "index")
    expect_identical(row(m)[c(h)], as.vector(row(m)))
    set.seed(78)
    v <- call6(f, m, 300L, "vertical", "index")
    expect_identical(col(m)[c(v)], as.vector(col(m)))
    set.seed(78)
    a <- call6(f, m, 300L, "alternating", "index")
    set.seed(78)
    expect_identical(take(m, a), call6(f, m, 300L, "alternating"))
    expect_counts_kept(take(m, a), m)
  }
})

test_that("swapcat and tswapcat agree after one accepted first attempt", {
  m <- rbind(c(1L, 2L, 1L), c(2L, 1L, 2L), c(1L, 2L, 3L))
  agreed <- 0
  for (seed in 1:40) {
    set.seed(seed)
    r <- model_uniform_pair(3)
    c <- model_uniform_pair(3)
    first_ok <- model_swap(m, m, r, c, "vertical")$ok
    set.seed(seed)
    s <- call6("swapcat", m, 1L, "vertical")
    set.seed(seed)
    t <- call6("tswapcat", m, 1L, "vertical")
    if (first_ok) {
      agreed <- agreed + 1
      expect_identical(s, t)
    } else {
      expect_identical(s, m)
    }
  }
  expect_gt(agreed, 0)
})

test_that("invalid swaps words are refused once the call is not degenerate", {
  m <- matrix(1:4, 2)
  for (f in c("curvecat", "swapcat", "tswapcat")) {
    for (bad in c("Vertical", "vertical ", "", "both")) {
      set.seed(1)
      expect_error(call6(f, m, 1L, bad, "values", "ignored", -1),
                   "Invalid swaps parameter. Must be 'vertical', 'horizontal', or 'alternating'.",
                   fixed = TRUE)
      expect_true(advanced_by(1, 0))
    }
  }
})
