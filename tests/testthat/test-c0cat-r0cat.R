# c0cat and r0cat: the worked shuffles, the runif stream through the routine and the
# function, kept lines and the exact draw count. Models are in helper-models.R.

test_that("the worked 3 x 1 and 1 x 3 shuffles", {
  expect_identical(model_shuffle(3, c(0.5, 0.9)), c(0L, 2L, 1L))
  # Find the draws 0.5-like and 0.9-like by seeding: any stream whose first two
  # uniforms give j = 1 twice yields the worked permutation.
  seed <- Find(function(s) {
    withr::local_seed(s)
    u <- runif(2)
    floor(3 * u[1]) == 1 && floor(2 * u[2]) == 1
  }, 1:1000)
  col <- matrix(c(10L, 20L, 30L), 3)
  withr::local_seed(seed)
  expect_identical(call_exported("c0cat", col), matrix(c(10L, 30L, 20L), 3))
  withr::local_seed(seed)
  expect_identical(call_exported("c0cat", col, 1L, output = "index"), matrix(c(1L, 3L, 2L), 3))
  withr::local_seed(seed)
  expect_identical(call_exported("r0cat", t(col)), matrix(c(10L, 30L, 20L), 1))
  withr::local_seed(seed)
  expect_identical(call_exported("r0cat", t(col), 1L, output = "index"), matrix(c(1L, 3L, 2L), 1))
})

test_that("the routine and the function follow the shuffle of their uniforms", {
  # The lines are shuffled in turn (every column for c0cat, every row for r0cat),
  # k - 1 uniforms for a line of length k; through the function as through the
  # routine, whatever the kind of x.
  cases <- list(
    letters = matrix(letters[1:12], 3,
                     dimnames = list(c("r1", "r2", "r3"), c("c1", "c2", "c3", "c4"))),
    codes = matrix(c(4L, NA, -2L, 4L, 7L, 7L, 1L, 0L, NA, 3L, 3L, 9L), 4)
  )
  for (name in names(cases)) {
    x <- cases[[name]]
    codes <- independent_codes(x)
    for (f in c("c0cat", "r0cat")) {
      label <- paste(f, name)
      draws <- if (f == "c0cat") ncol(x) * (nrow(x) - 1) else nrow(x) * (ncol(x) - 1)
      withr::local_seed(11)
      want <- if (f == "c0cat") model_c0cat(x) else model_r0cat(x)
      withr::local_seed(11)
      expect_identical(call_native(f, codes, 1L, output = "index"), want, label = label)
      expect_true(advanced_by(11, draws), label = label)
      withr::local_seed(11)
      expect_identical(call_native(f, codes, 1L), take(codes, want), label = label)
      fun <- api_algorithms[[f]]$fun
      withr::local_seed(11)
      expect_identical(fun(x, output = "index"), structure(want, dimnames = dimnames(x)),
                       label = label)
      expect_true(advanced_by(11, draws), label = label)
      withr::local_seed(11)
      expect_identical(fun(x), structure(take(x, want), dimnames = dimnames(x)),
                       label = label)
      expect_true(advanced_by(11, draws), label = label)
    }
  }
})

test_that("each form keeps its lines and draws exactly the specified count", {
  withr::local_seed(20)
  m <- matrix(sample(c(1:5, NA), 5 * 7, replace = TRUE), 5)
  cases <- list(c0cat = list(margin = 2, draws = 7 * 4),
                r0cat = list(margin = 1, draws = 5 * 6))
  for (f in names(cases)) {
    for (n_iter in c(1L, 5L)) {
      withr::local_seed(21)
      val <- call_exported(f, m, n_iter)
      expect_true(advanced_by(21, cases[[f]]$draws))
      expect_margins_kept(val, m, cases[[f]]$margin)
      withr::local_seed(21)
      idx <- call_exported(f, m, n_iter, output = "index")
      home <- if (f == "c0cat") col(m) else row(m)
      expect_identical(home[c(idx)], as.vector(home))
    }
    withr::local_seed(5)
    one <- call_exported(f, m, 1L)
    withr::local_seed(5)
    expect_identical(call_exported(f, m, 1000L), one)
  }
})

test_that("only the exact word 'index' selects the index form", {
  m <- matrix(c(9L, 8L, 7L, 6L), 2)
  for (out in c("Index", "index ", "", "values", "INDEX")) {
    withr::local_seed(1)
    v <- call_native("c0cat", m, 1L, output = out)
    withr::local_seed(1)
    expect_identical(v, take(m, call_native("c0cat", m, 1L, output = "index")))
  }
})

test_that("r0cat of a matrix is the transpose of c0cat of its transpose", {
  withr::local_seed(8)
  m <- matrix(sample(1:4, 24, replace = TRUE), 4)
  withr::local_seed(9)
  a <- call_exported("r0cat", m)
  withr::local_seed(9)
  expect_identical(a, t(call_exported("c0cat", t(m))))
})
