# Expected shuffles of one line from the runif stream: position r of the new line
# takes the entry that stood at perm[r].
model_c0cat <- function(m) {
  idx <- matrix(seq_along(m), nrow(m))
  for (j in seq_len(ncol(m))) idx[, j] <- idx[model_shuffle(nrow(m)) + 1, j]
  idx
}

model_r0cat <- function(m) {
  idx <- matrix(seq_along(m), nrow(m))
  for (i in seq_len(nrow(m))) idx[i, ] <- idx[i, model_shuffle(ncol(m)) + 1]
  idx
}

test_that("the worked 3 x 1 and 1 x 3 shuffles", {
  expect_identical(model_shuffle(3, c(0.5, 0.9)), c(0L, 2L, 1L))
  # Find the draws 0.5-like and 0.9-like by seeding: any stream whose first two
  # uniforms give j = 1 twice yields the worked permutation.
  seed <- Find(function(s) {
    set.seed(s)
    u <- runif(2)
    floor(3 * u[1]) == 1 && floor(2 * u[2]) == 1
  }, 1:1000)
  col <- matrix(c(10L, 20L, 30L), 3)
  set.seed(seed)
  expect_identical(call3("c0cat", col), matrix(c(10L, 30L, 20L), 3))
  set.seed(seed)
  expect_identical(call3("c0cat", col, 1L, "index"), matrix(c(1L, 3L, 2L), 3))
  set.seed(seed)
  expect_identical(call3("r0cat", t(col)), matrix(c(10L, 30L, 20L), 1))
  set.seed(seed)
  expect_identical(call3("r0cat", t(col), 1L, "index"), matrix(c(1L, 3L, 2L), 1))
})

test_that("results follow the runif stream, in both forms", {
  m <- matrix(c(4L, NA, -2L, 4L, 7L, 7L, 1L, 0L, NA, 3L, 3L, 9L), 4)
  for (f in c("c0cat", "r0cat")) {
    model <- if (f == "c0cat") model_c0cat else model_r0cat
    set.seed(11)
    expected <- model(m)
    set.seed(11)
    idx <- call3(f, m, 1L, "index")
    set.seed(11)
    val <- call3(f, m, 1L, "values")
    expect_identical(idx, expected)
    expect_identical(val, take(m, idx))
  }
})

test_that("each form keeps its lines and draws exactly the specified count", {
  m <- matrix(sample(c(1:5, NA), 5 * 7, replace = TRUE), 5)
  cases <- list(c0cat = list(margin = 2, draws = 7 * 4),
                r0cat = list(margin = 1, draws = 5 * 6))
  for (f in names(cases)) {
    for (n_iter in c(1L, 5L)) {
      set.seed(21)
      val <- call3(f, m, n_iter)
      expect_true(advanced_by(21, cases[[f]]$draws))
      expect_counts_kept(val, m, cases[[f]]$margin)
      set.seed(21)
      idx <- call3(f, m, n_iter, "index")
      home <- if (f == "c0cat") col(m) else row(m)
      expect_identical(home[c(idx)], as.vector(home))
    }
    set.seed(5)
    one <- call3(f, m, 1L)
    set.seed(5)
    expect_identical(call3(f, m, 1000L), one)
  }
})

test_that("a single line along the shuffled dimension draws nothing", {
  row <- matrix(c(5L, 6L, 7L), 1)
  for (case in list(list("c0cat", row), list("r0cat", t(row)))) {
    set.seed(2)
    expect_identical(call3(case[[1]], case[[2]]), case[[2]])
    expect_identical(call3(case[[1]], case[[2]], 1L, "index"),
                     array(1:3, dim(case[[2]])))
    expect_true(advanced_by(2, 0))
  }
})

test_that("only the exact word 'index' selects the index form", {
  m <- matrix(c(9L, 8L, 7L, 6L), 2)
  for (out in c("Index", "index ", "", "values", "INDEX")) {
    set.seed(1)
    v <- call3("c0cat", m, 1L, out)
    set.seed(1)
    expect_identical(v, take(m, call3("c0cat", m, 1L, "index")))
  }
})

test_that("r0cat of a matrix is the transpose of c0cat of its transpose", {
  m <- matrix(sample(1:4, 24, replace = TRUE), 4)
  set.seed(9)
  a <- call3("r0cat", m)
  set.seed(9)
  expect_identical(a, t(call3("c0cat", t(m))))
})
