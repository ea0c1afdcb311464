# The weighted pair draws (src/pair_sampler.h): the alias table, which entries the
# routines read, and the errors they give for weights as they come.

# A 4 x 5 matrix where many row and column pairs span a checkerboard.
board <- outer(1:4, 1:5, function(i, j) (i + j) %% 2L + 1L)

weights4 <- function(upper) {
  w <- matrix(0, 4, 4)
  w[upper.tri(w)] <- 0
  pairs <- which(upper.tri(w), arr.ind = TRUE)
  pairs <- pairs[order(pairs[, 1], pairs[, 2]), ]
  w[pairs] <- upper
  w
}

# The generator is left where the call left it, until the calling test ends.
swap_with_rows <- function(seed, n_iter, wt_row, row_pair, mode = "vertical") {
  withr::local_seed(seed, .local_envir = parent.frame())
  expected <- model_swapcat(board, n_iter, mode, row_pair, function() model_uniform_pair(5))
  withr::local_seed(seed, .local_envir = parent.frame())
  got <- call_native("swapcat", board, n_iter, mode, "index", wt_row)
  list(expected = expected$index, got = got)
}

test_that("the worked alias table for weights (1, 1, 2, 2, 3, 3) drives the row pairs", {
  tab <- alias_table(4, prob = c(0.5, 0.5, 1, 1, 1, 0.5), alias = c(5, 5, 2, 3, 4, 4))
  w <- weights4(c(1, 1, 2, 2, 3, 3))
  r <- swap_with_rows(41, 60, w, function() model_alias_pair(tab))
  expect_identical(r$got, r$expected)
  expect_true(advanced_by(41, 4 * 60))
  # A first-in first-out construction would alias slots 0, 1 and 5 elsewhere.
  fifo <- alias_table(4, prob = c(0.5, 0.5, 1, 1, 1, 0.5), alias = c(2, 3, 4, 5, 4, 5))
  withr::local_seed(41)
  wrong <- model_swapcat(board, 60, "vertical", function() model_alias_pair(fifo),
                         function() model_uniform_pair(5))
  expect_false(identical(r$got, wrong$index))
})

test_that("weights that give uniform or single-pair samplers", {
  uniform <- function() model_uniform_pair(4)
  cases <- list(
    null = list(w = NULL, pair = uniform),
    zero_rows = list(w = matrix(numeric(0), 0, 4), pair = uniform),
    all_zero = list(w = matrix(0, 4, 4), pair = uniform),
    nan = list(w = weights4(c(1, NaN, 1, 1, 1, 1)),
               pair = function() model_alias_pair(alias_table(4, rep(1, 6), 0:5))),
    na = list(w = weights4(c(1, 2, NA, 1, 1, 1)),
              pair = function() model_alias_pair(alias_table(4, rep(1, 6), 0:5))),
    one_positive = list(w = weights4(c(0, 0, 0, 0, 2.5, 0)),
                        pair = function() model_alias_pair(
                          alias_table(4, c(0, 0, 0, 0, 1, 0), rep(4, 6))))
  )
  for (name in names(cases)) {
    r <- swap_with_rows(52, 40, cases[[name]]$w, cases[[name]]$pair)
    expect_identical(r$got, r$expected, label = name)
    expect_true(advanced_by(52, 4 * 40))
  }
  # With one positive pair only rows 2 and 4 ever trade cells.
  withr::local_seed(3)
  idx <- call_exported("swapcat", board, 200L, "vertical", "index", weights4(c(0, 0, 0, 0, 1, 0)))
  expect_identical(idx[c(1, 3), ], matrix(seq_along(board), 4)[c(1, 3), ])
})

test_that("only the strict upper triangle of the leading block is read", {
  w <- weights4(c(1, 1, 2, 2, 3, 3))
  noisy <- w
  noisy[lower.tri(noisy, diag = TRUE)] <- -5
  big <- matrix(-1, 6, 7)
  big[1:4, 1:4] <- w
  as_int <- w * 2L
  storage.mode(as_int) <- "integer"
  withr::local_seed(8)
  ref <- call_native("swapcat", board, 80L, "vertical", "index", w)
  for (alt in list(noisy, big, as_int)) {
    withr::local_seed(8)
    expect_identical(call_native("swapcat", board, 80L, "vertical", "index", alt), ref)
  }
  # A logical matrix weighs as its 0/1 pattern (zeros included, so that it matters).
  wz <- weights4(c(0, 1, 2, 0, 3, 3))
  withr::local_seed(8)
  pattern <- call_native("swapcat", board, 80L, "vertical", "index", 1 * (wz > 0))
  withr::local_seed(8)
  expect_identical(call_native("swapcat", board, 80L, "vertical", "index", wz > 0), pattern)
})

test_that("weight errors, in the order the arguments are examined", {
  w <- weights4(c(1, 1, 2, 2, 3, 3))
  neg <- w
  neg[2, 3] <- -0.5
  tall <- matrix(65537 * 2, 65537, 2)
  cases <- list(
    list(mode = "vertical", wr = neg, wc = NULL, msg = "Weight matrix contains negative values."),
    list(mode = "vertical", wr = w[1:3, ], wc = NULL, msg = "Weight matrix must be at least 4 x 4."),
    list(mode = "vertical", wr = w[, 1:3], wc = NULL, msg = "Weight matrix must be at least 4 x 4."),
    list(mode = "horizontal", wr = NULL, wc = matrix(1), msg = "Weight matrix must be at least 5 x 5."),
    list(mode = "vertical", wr = matrix("a", 4, 4), wc = NULL,
         msg = "Not compatible with requested type: [type=character; target=double]."),
    list(mode = "vertical", wr = rep(1, 16), wc = NULL, msg = "Not a matrix."),
    list(mode = "alternating", wr = neg, wc = "x", msg = "Weight matrix contains negative values."),
    list(mode = "alternating", wr = w, wc = matrix(-1, 1, 1), msg = "Weight matrix must be at least 5 x 5.")
  )
  for (f in c("curvecat", "swapcat", "tswapcat")) {
    for (case in cases) {
      withr::local_seed(2)
      expect_error(call_native(f, board, 3L, case$mode, "values", case$wr, case$wc), case$msg,
                   fixed = TRUE)
      expect_true(advanced_by(2, 0))
    }
  }
  # 65537 items have more pairs than a 32-bit count holds.
  m <- matrix(1:2, 65537, 2)
  expect_error(call_native("swapcat", m, 1L, "vertical", "values", matrix(1)),
               "Too many items for a weight matrix.", fixed = TRUE)
  expect_error(call_native("swapcat", m, 1L, "vertical", "values", tall),
               "Too many items for a weight matrix.", fixed = TRUE)
  expect_identical(dim(call_native("swapcat", m, 1L, "vertical", "values",
                             matrix(numeric(0), 0, 0))), dim(m))
})

test_that("each mode examines only the weights of the pairs it weighs", {
  junk <- list("not a matrix", matrix(-1, 2, 2), environment())
  for (f in c("curvecat", "swapcat", "tswapcat")) {
    for (j in junk) {
      withr::local_seed(5)
      a <- call_native(f, board, 20L, "vertical", "index", NULL, j)
      withr::local_seed(5)
      expect_identical(a, call_native(f, board, 20L, "vertical", "index"))
      withr::local_seed(5)
      b <- call_native(f, board, 20L, "horizontal", "index", j, NULL)
      withr::local_seed(5)
      expect_identical(b, call_native(f, board, 20L, "horizontal", "index"))
    }
  }
  # In the swap algorithms horizontal mode weighs the column pair; rows stay uniform.
  wc <- matrix(0, 5, 5)
  wc[2, 5] <- 1
  withr::local_seed(19)
  expected <- model_swapcat(board, 30, "horizontal", function() model_uniform_pair(4),
                            function() model_alias_pair(
                              alias_table(5, replace(numeric(10), 7, 1), rep(6, 10))))
  withr::local_seed(19)
  expect_identical(call_native("swapcat", board, 30L, "horizontal", "index", "ignored", wc),
                   expected$index)
})

test_that("weights whose sum overflows keep their zero pairs out of the draws", {
  # 1e308 + 1e308 overflows. Divided by their largest, these weights are those of
  # their 0/1 pattern, so the draws must be those of that pattern; and only rows 1
  # and 3 span a checkerboard, which a pair of weight 0 must never swap.
  x <- matrix(c(1L, 3L, 2L, 2L, 3L, 1L), 3)
  huge <- matrix(0, 3, 3)
  huge[1, 2] <- huge[2, 3] <- 1e308
  for (f in c("curvecat", "swapcat", "tswapcat")) {
    for (seed in 1:40) {
      withr::local_seed(seed)
      got <- call_exported(f, x, 5L, "vertical", "index", huge)
      state <- .Random.seed
      withr::local_seed(seed)
      expect_identical(got, call_exported(f, x, 5L, "vertical", "index", 1 * (huge > 0)),
                       label = sprintf("%s, seed %d", f, seed))
      expect_identical(state, .Random.seed)
      if (f != "curvecat") expect_identical(got, matrix(1:6, 3), label = f)
    }
  }
})
