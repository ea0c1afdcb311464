# The visiting order of a trade's groups, by the placement rules applied literally
# to a sequence: a new group goes before the first group of its bucket, or else at
# the front; when the map holds as many groups as buckets it grows and re-inserts
# its groups in their current order.
start_buckets <- c(2, 2, 3, 5, 5, 7, 7, 11, 11, 11, 11, 13, 13, 17, 17, 17, 17, 19, 19,
                   23, 23, 23, 23, 29, 29, 29, 29, 29, 29, 31, 31, 37)
bucket_chain <- c(79, 167, 337, 709, 1493, 3209)

model_visit_order <- function(keys, L) {
  B <- start_buckets[min(L, 32)]
  bucket <- function(g) (keys[[g]][1] * (2^32 %% B) + keys[[g]][2]) %% B
  place <- function(s, g) {
    same <- which(vapply(s, bucket, 0) == bucket(g))
    if (length(same)) append(s, g, after = same[1] - 1) else c(g, s)
  }
  s <- integer(0)
  for (g in seq_along(keys)) {
    if (length(s) == B) {
      B <- if (B == 37) bucket_chain[1] else bucket_chain[match(B, bucket_chain) + 1]
      old <- s
      s <- integer(0)
      for (h in old) s <- place(s, h)
    }
    s <- place(s, g)
  }
  s
}

# One trade between code vectors x and y; `u` supplies the uniforms (else runif).
model_trade <- function(x, y, u = NULL) {
  used <- 0
  next_u <- function() {
    used <<- used + 1
    if (is.null(u)) runif(1) else u[used]
  }
  d <- which(x != y)
  lo <- pmin(x[d], y[d])
  hi <- pmax(x[d], y[d])
  key <- paste(lo, hi)
  ukeys <- unique(key)
  order <- model_visit_order(lapply(strsplit(ukeys, " "), as.numeric), length(x))
  changed <- logical(length(x))
  for (g in order) {
    pos <- d[key == ukeys[g]]
    high <- as.integer(x[pos] > y[pos])
    n_low <- sum(high == 0)
    k <- length(pos)
    if (k >= 2) {
      for (i in (k - 1):1) {
        j <- floor((i + 1) * next_u())
        pos[c(i, j) + 1] <- pos[c(j, i) + 1]
        high[c(i, j) + 1] <- high[c(j, i) + 1]
      }
    }
    flip <- pos[(seq_len(k) <= n_low) != (high == 0)]
    changed[flip] <- TRUE
  }
  tmp <- x[changed]
  x[changed] <- y[changed]
  y[changed] <- tmp
  list(x = x, y = y, changed = changed, n_groups = length(ukeys), draws = used)
}

# Unweighted curvecat on a value matrix; codes follow first appearance by rows.
model_curvecat <- function(m, n_iter, swaps) {
  lev <- unique(as.vector(t(m)))
  codes <- matrix(match(m, lev) - 1L, nrow(m))
  idx <- matrix(seq_along(m), nrow(m))
  draws <- 0
  for (it in seq_len(n_iter) - 1) {
    vertical <- swaps == "vertical" || (swaps == "alternating" && it %% 2 == 0)
    if (vertical) {
      p <- model_uniform_pair(nrow(m)) + 1
      t <- model_trade(codes[p[1], ], codes[p[2], ])
      codes[p[1], ] <- t$x
      codes[p[2], ] <- t$y
      idx[p, t$changed] <- idx[rev(p), t$changed]
    } else {
      p <- model_uniform_pair(ncol(m)) + 1
      t <- model_trade(codes[, p[1]], codes[, p[2]])
      codes[, p[1]] <- t$x
      codes[, p[2]] <- t$y
      idx[t$changed, p] <- idx[t$changed, rev(p)]
    }
    draws <- draws + 2 + t$draws
  }
  list(values = matrix(lev[codes + 1], nrow(m)), index = idx, draws = draws)
}

test_that("the worked trade with uniforms 0.1, 0.9 and 0.6", {
  t <- model_trade(c(0, 1, 0, 1), c(1, 0, 1, 0), u = c(0.1, 0.9, 0.6))
  expect_identical(t$x, c(1, 0, 1, 0))
  expect_identical(t$y, c(0, 1, 0, 1))
  expect_true(all(t$changed))
  m <- rbind(c(0L, 1L, 0L, 1L), c(1L, 0L, 1L, 0L))
  for (seed in 1:5) {
    set.seed(seed)
    expected <- model_curvecat(m, 1, "vertical")
    set.seed(seed)
    expect_identical(call6("curvecat", m, 1L, "vertical", "index"), expected$index)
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
    set.seed(s)
    p <- model_uniform_pair(5)
    u <- runif(3)
    identical(p, c(3, 4)) && (u[1] < 0.5) != (u[3] < 0.5)
  }, 1:5000)
  set.seed(seed)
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
  set.seed(seed)
  expect_identical(call6("curvecat", m, 1L, "vertical"), expected)
  expect_true(advanced_by(seed, 5))
})

test_that("a trade with more than 37 pairs grows the map and rebuilds its order", {
  # 15 categories, or 60 (more pairs of categories than positions), on 300 positions.
  for (k in c(15, 60)) {
  set.seed(100)
  m <- rbind(sample(1:k, 300, replace = TRUE), sample(1:k, 300, replace = TRUE))
  lev <- unique(as.vector(t(m)))
  codes <- matrix(match(m, lev) - 1L, 2)
  t <- model_trade(codes[1, ], codes[2, ], u = rep(0.5, 300))
  expect_gt(t$n_groups, 79)  # two growths: 37 -> 79 -> 167
  for (seed in 1:4) {
    for (mode in c("vertical", "horizontal")) {
      mm <- if (mode == "vertical") m else t(m)
      set.seed(seed)
      expected <- model_curvecat(mm, 2, mode)
      set.seed(seed)
      expect_identical(call6("curvecat", mm, 2L, mode, "index"), expected$index)
      expect_true(advanced_by(seed, expected$draws))
    }
  }
  }
})

test_that("row and column trades in every mode follow the runif stream", {
  m <- matrix(c(2L, NA, 5L, 5L, -1L, 2L, NA, 2L, 5L, 5L, -1L, -1L,
                2L, 2L, NA, 5L, 5L, 2L, -1L, 5L, 2L, NA, 2L, 5L), 6)
  for (mode in c("vertical", "horizontal", "alternating")) {
    set.seed(60)
    expected <- model_curvecat(m, 30, mode)
    set.seed(60)
    idx <- call6("curvecat", m, 30L, mode, "index")
    expect_true(advanced_by(60, expected$draws))
    set.seed(60)
    val <- call6("curvecat", m, 30L, mode)
    expect_identical(idx, expected$index)
    expect_identical(val, expected$values)
    expect_identical(val, take(m, idx))
    expect_counts_kept(val, m)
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
    set.seed(9)
    out <- call6("curvecat", m, 7L, "vertical", "index")
    expect_identical(out, matrix(seq_along(m), nrow(m)), label = name)
    expect_true(advanced_by(9, 2 * 7), label = name)
  }
})

test_that("a one-column matrix runs row trades only, and otherwise draws nothing", {
  m <- matrix(c(4L, 4L, 6L), 3, dimnames = list(c("a", "b", "c"), "x"))
  set.seed(1)
  out <- call6("curvecat", m, 5L, "vertical")
  expect_identical(out, unname(m))
  expect_true(advanced_by(1, 10))
  for (mode in c("horizontal", "alternating")) {
    set.seed(1)
    expect_identical(call6("curvecat", m, 5L, mode, "values", matrix(1, 3, 3), NULL),
                     unname(m))
    expect_identical(call6("curvecat", m, 5L, mode, "index"), matrix(1:3, 3))
    expect_true(advanced_by(1, 0))
  }
})

test_that("long runs keep every row's and column's categories", {
  m <- matrix(sample(c(1:4, NA), 9 * 11, replace = TRUE), 9)
  for (mode in c("vertical", "horizontal", "alternating")) {
    set.seed(3)
    out <- call6("curvecat", m, 400L, mode)
    expect_counts_kept(out, m)
  }
})
