# curvecat: trades, their visiting order and the level map, against the draw-level
# model in helper-models.R.

test_that("the worked trade with uniforms 0.1, 0.9 and 0.6", {
  t <- model_trade(c(0, 1, 0, 1), c(1, 0, 1, 0), u = c(0.1, 0.9, 0.6))
  expect_identical(t$x, c(1, 0, 1, 0))
  expect_identical(t$y, c(0, 1, 0, 1))
  expect_true(all(t$changed))
  m <- rbind(c(0L, 1L, 0L, 1L), c(1L, 0L, 1L, 0L))
  for (seed in 1:5) {
    withr::local_seed(seed)
    expected <- model_curvecat(m, 1, "vertical")
    withr::local_seed(seed)
    expect_identical(call_exported("curvecat", m, 1L, "vertical", "index"), expected$index)
    expect_true(advanced_by(seed, 5))
  }
})

test_that("the worked visiting order for L = 6, and its effect on a trade", {
  expect_identical(model_visit_order(list(c(0, 1), c(0, 8), c(0, 2)), 6), c(3L, 2L, 1L))
  # Rows 1 to 3 fix the codes 0 ... 8 (values 10 ... 90); rows 4 and 5 are lines x and
  # y with codes (0, 8, 0, 1, 0, 2) and (1, 0, 2, 0, 8, 0): groups {0, 1}, {0, 8} and
  # {0, 2} are created in this order, each with one position of each orientation.
  v <- function(codes) as.integer(10 * (codes + 1))
  m <- rbind(v(0:5), v(c(6, 7, 8, 0, 0, 0)), v(rep(0, 6)),
             v(c(0, 8, 0, 1, 0, 2)), v(c(1, 0, 2, 0, 8, 0)))
  # A stream that draws rows (4, 5) and whose next uniforms tell the visiting order
  # from the order of creation: the first and the third differ about 0.5.
  seed <- Find(function(s) {
    withr::local_seed(s)
    p <- model_uniform_pair(5)
    u <- runif(3)
    identical(p, c(3, 4)) && (u[1] < 0.5) != (u[3] < 0.5)
  }, 1:5000)
  withr::local_seed(seed)
  model_uniform_pair(5)
  u <- runif(3)
  # {0, 2} takes the first uniform, {0, 8} the second and {0, 1} the third. A uniform
  # below 0.5 exchanges the group's two entries, so line x gets lo at the group's
  # second position: the values change hands where x held hi there, that is for
  # {0, 2} and {0, 1} (x holds lo first) but not for {0, 8} (x holds hi first).
  changed <- logical(6)
  changed[c(3, 6)] <- u[1] < 0.5
  changed[c(2, 5)] <- u[2] >= 0.5
  changed[c(1, 4)] <- u[3] < 0.5
  expected <- m
  expected[4:5, changed] <- m[5:4, changed]
  withr::local_seed(seed)
  expect_identical(call_exported("curvecat", m, 1L, "vertical"), expected)
  expect_true(advanced_by(seed, 5))
})

test_that("a trade with more than 37 pairs grows the map and rebuilds its order", {
  # 15 categories, or 60 (more pairs of categories than positions), on 300 positions.
  for (k in c(15, 60)) {
  withr::local_seed(100)
  m <- rbind(sample(1:k, 300, replace = TRUE), sample(1:k, 300, replace = TRUE))
  lev <- unique(as.vector(t(m)))
  codes <- matrix(match(m, lev) - 1L, 2)
  t <- model_trade(codes[1, ], codes[2, ], u = rep(0.5, 300))
  expect_gt(t$n_groups, 79)  # two growths: 37 -> 79 -> 167
  for (seed in 1:4) {
    for (mode in c("vertical", "horizontal")) {
      mm <- if (mode == "vertical") m else t(m)
      withr::local_seed(seed)
      expected <- model_curvecat(mm, 2, mode)
      withr::local_seed(seed)
      expect_identical(call_exported("curvecat", mm, 2L, mode, "index"), expected$index)
      expect_true(advanced_by(seed, expected$draws))
    }
  }
  }
})

test_that("large, negative and NA values pass the level map's hash, growth and renumbering", {
  # 4 x 25 cells: the direct table covers the values 0 to 99, so every value here
  # (100 and 4096 just past it, -1, NA, the integer limits) goes through the hash
  # table, and 73 distinct ones make it grow twice, from 64 to 128 to 256 slots.
  # Rows 1 and 2, and rows 3 and 4, share three pairs of values at three columns
  # each: their trades draw, in an order and orientation that the codes decide.
  # The map numbers row 1 and then the rest column by column, while the codes must
  # follow first appearance along the rows. Row 2 ends with the second values of
  # the pairs of rows 3 and 4, which thus come before their partners along the rows
  # but after them column by column: the codes must be renumbered, or those pairs
  # trade the other way round.
  pairs <- list(c(100L, -1L), c(2147483647L, -2147483647L), c(NA, 65536L),
                c(-65536L, 1000000000L), c(-1000000000L, 123456789L), c(-8L, 4096L))
  m <- matrix(0L, 4, 25)
  for (p in 1:6) {
    rows <- if (p <= 3) 1:2 else 3:4
    cols <- 3 * ((p - 1) %% 3) + 1:3
    m[rows, cols] <- cbind(pairs[[p]], rev(pairs[[p]]), pairs[[p]])
  }
  m[, 10:25] <- as.integer(rep(c(1, -1), 32) * 1000003 * seq_len(64))
  m[2, 23:25] <- vapply(pairs[4:6], `[`, 0L, 2)
  expect_identical(length(unique(as.vector(m))), 73L)
  for (mode in c("vertical", "horizontal", "alternating")) {
    withr::local_seed(44)
    want <- model_curvecat(m, 40, mode)
    withr::local_seed(44)
    expect_identical(call_native("curvecat", m, 40L, mode, "index"), want$index,
                     label = mode)
    expect_true(advanced_by(44, want$draws), label = mode)
    withr::local_seed(44)
    expect_identical(call_native("curvecat", m, 40L, mode), want$values, label = mode)
  }
})

test_that("row and column trades in every mode follow the runif stream", {
  m <- matrix(c(2L, NA, 5L, 5L, -1L, 2L, NA, 2L, 5L, 5L, -1L, -1L,
                2L, 2L, NA, 5L, 5L, 2L, -1L, 5L, 2L, NA, 2L, 5L), 6)
  for (mode in c("vertical", "horizontal", "alternating")) {
    withr::local_seed(60)
    expected <- model_curvecat(m, 30, mode)
    withr::local_seed(60)
    idx <- call_exported("curvecat", m, 30L, mode, "index")
    expect_true(advanced_by(60, expected$draws))
    withr::local_seed(60)
    val <- call_exported("curvecat", m, 30L, mode)
    expect_identical(idx, expected$index)
    expect_identical(val, expected$values)
    expect_identical(val, take(m, idx))
    expect_margins_kept(val, m)
  }
})

test_that("lines that agree, or differ at one position, draw only the pair", {
  cases <- list(
    equal = rbind(c(3L, 1L, 2L, 2L), c(3L, 1L, 2L, 2L)),
    one_difference = rbind(c(3L, 1L, 2L, 2L), c(3L, 1L, 4L, 2L)),
    one_column = matrix(c(1L, 2L, 3L), 3),
    no_columns = matrix(integer(0), 3, 0)
  )
  for (name in names(cases)) {
    m <- cases[[name]]
    withr::local_seed(9)
    out <- call_exported("curvecat", m, 7L, "vertical", "index")
    expect_identical(out, matrix(seq_along(m), nrow(m)), label = name)
    expect_true(advanced_by(9, 2 * 7), label = name)
  }
})

test_that("a one-column matrix runs row trades in vertical mode", {
  # The pair is drawn and its trade finds one differing position at most: two
  # uniforms per iteration. (The other modes have nothing to do on one column.)
  m <- matrix(c(4L, 4L, 6L), 3, dimnames = list(c("a", "b", "c"), "x"))
  withr::local_seed(1)
  out <- call_exported("curvecat", m, 5L, "vertical")
  expect_identical(out, unname(m))
  expect_true(advanced_by(1, 10))
})

test_that("long runs keep every row's and column's categories", {
  withr::local_seed(2)
  m <- matrix(sample(c(1:4, NA), 9 * 11, replace = TRUE), 9)
  for (mode in c("vertical", "horizontal", "alternating")) {
    withr::local_seed(3)
    out <- call_exported("curvecat", m, 400L, mode)
    expect_margins_kept(out, m, label = mode)
  }
})

# Through the exported function, from the uniforms of the same seed.
test_that("curvecat trades re-deal a worked pair of rows from their uniforms", {
  # Rows x = (0, 1, 0, 1) and y = (1, 0, 1, 0) form one group of four positions;
  # a 2-row matrix always draws the pair (1, 2) or (2, 1), by its first uniform.
  x <- matrix(c("dry", "wet", "wet", "dry", "dry", "wet", "wet", "dry"), 2,
    dimnames = list(c("n", "s"), paste0("m", 1:4))
  )
  withr::local_seed(13)
  u <- runif(5)
  first <- if (floor(2 * u[1]) == 0) 1 else 2
  # The category of cell [1, 1] is the group's lower code. Shuffle the positions
  # by u[3:5]; the first drawn row then gets it at the first as many positions
  # as it held it before.
  pos <- model_shuffle(4, u[3:5]) + 1L
  n_low <- sum(x[first, ] == "dry")
  want <- x
  want[first, pos] <- ifelse(seq_along(pos) <= n_low, "dry", "wet")
  want[3 - first, pos] <- ifelse(seq_along(pos) <= n_low, "wet", "dry")
  withr::local_seed(13)
  expect_identical(curvecat(x, n_iter = 1), want)
  expect_true(advanced_by(13, 5))
})
