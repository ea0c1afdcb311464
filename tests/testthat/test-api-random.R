# Reproducibility through the exported functions: results follow from set.seed and
# the uniforms each algorithm consumes, and the R layer draws nothing of its own.

test_that("c0cat and r0cat follow the downward shuffle of their uniforms", {
  x <- matrix(c("a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"), 3,
    dimnames = list(c("r1", "r2", "r3"), c("c1", "c2", "c3", "c4"))
  )
  set.seed(21)
  u <- runif(4 * 2)
  want <- x
  # u[2j - 1], u[2j] are column j's draws, for i = 2 then i = 1.
  for (j in 1:4) want[, j] <- x[downward_perm(u[c(2 * j - 1, 2 * j)], 3), j]
  set.seed(21)
  expect_identical(c0cat(x), want)
  expect_true(advanced_by(21, 8))

  set.seed(21)
  u <- runif(3 * 3)
  want <- x
  for (i in 1:3) want[i, ] <- x[i, downward_perm(u[3 * i - 2:0], 4)]
  set.seed(21)
  expect_identical(r0cat(x), want)
  expect_true(advanced_by(21, 9))
  set.seed(21)
  idx <- r0cat(x, output = "index")
  expect_identical(x[idx], as.vector(want))
})

test_that("swaps on a 2 x 2 checkerboard give the worked results in every mode", {
  x <- matrix(c("p", "q", "q", "p"), 2, dimnames = list(c("A", "B"), c("u", "v")))
  swapped <- matrix(c("q", "p", "p", "q"), 2, dimnames = dimnames(x))
  index <- function(...) matrix(c(...), 2, byrow = TRUE, dimnames = dimnames(x))
  cases <- list(
    list("horizontal", 1, index(3L, 1L, 4L, 2L)),
    list("vertical", 1, index(2L, 4L, 1L, 3L)),
    list("alternating", 1, index(3L, 1L, 4L, 2L)),
    list("horizontal", 2, index(1L, 3L, 2L, 4L)),
    list("alternating", 2, index(4L, 2L, 3L, 1L))
  )
  for (fun in list(swapcat, tswapcat)) {
    for (cs in cases) {
      set.seed(8)
      expect_identical(fun(x, n_iter = cs[[2]], swaps = cs[[1]], output = "index"), cs[[3]])
      # Every attempt on this matrix succeeds: four uniforms per iteration.
      expect_true(advanced_by(8, 4 * cs[[2]]))
      set.seed(8)
      expect_identical(fun(x, n_iter = cs[[2]], swaps = cs[[1]]), if (cs[[2]] == 1) swapped else x)
    }
  }
})

test_that("attempts that fail still draw: swapcat 4 per attempt, tswapcat its budget", {
  x <- matrix(c(1L, 2L, 1L, 2L), 2) # rows (1, 1) and (2, 2): no checkerboard
  set.seed(6)
  expect_identical(swapcat(x, n_iter = 3), x)
  expect_true(advanced_by(6, 12))
  set.seed(6)
  expect_identical(tswapcat(x, n_iter = 3, output = "index"), matrix(1:4, 2))
  expect_true(advanced_by(6, 3 * 4 * 4))
})

test_that("curvecat trades re-deal a worked pair of rows from their uniforms", {
  # Rows x = (0, 1, 0, 1) and y = (1, 0, 1, 0) form one group of four positions;
  # a 2-row matrix always draws the pair (1, 2) or (2, 1), by its first uniform.
  x <- matrix(c("dry", "wet", "wet", "dry", "dry", "wet", "wet", "dry"), 2,
    dimnames = list(c("n", "s"), paste0("m", 1:4))
  )
  set.seed(13)
  u <- runif(5)
  first <- if (floor(2 * u[1]) == 0) 1 else 2
  # The category of cell [1, 1] is the group's lower code. Shuffle the positions
  # by u[3:5]; the first drawn row then gets it at the first as many positions
  # as it held it before.
  pos <- 1:4
  for (i in 3:1) {
    j <- floor((i + 1) * u[3 + (3 - i)])
    pos[c(i + 1, j + 1)] <- pos[c(j + 1, i + 1)]
  }
  n_low <- sum(x[first, ] == "dry")
  want <- x
  want[first, pos] <- ifelse(seq_along(pos) <= n_low, "dry", "wet")
  want[3 - first, pos] <- ifelse(seq_along(pos) <= n_low, "wet", "dry")
  set.seed(13)
  expect_identical(curvecat(x, n_iter = 1), want)
  expect_true(advanced_by(13, 5))
})

test_that("degenerate calls draw nothing and still return the input's kind", {
  x <- data.frame(a = c("x", "y"), b = c("y", "x"), row.names = c("r", "s"))
  one_row <- matrix(c("a", "b", "c"), 1, dimnames = list("only", c("u", "v", "w")))
  one_col <- matrix(c("a", "b", "a"), 3, dimnames = list(c("r", "s", "t"), "only"))
  empty <- matrix(character(), 0, 3)
  cases <- list(
    list("c0cat", x, 0), list("r0cat", x, 0), list("c0cat", empty, 1),
    list("curvecat", x, 0), list("swapcat", x, 0), list("tswapcat", x, 0),
    list("curvecat", one_row, 10), list("swapcat", one_row, 10),
    list("swapcat", one_col, 10), list("tswapcat", one_col, 10)
  )
  for (cs in cases) {
    fun <- api_algorithms[[cs[[1]]]]$fun
    input <- cs[[2]]
    set.seed(17)
    seed <- .Random.seed
    expect_identical(fun(input, n_iter = cs[[3]]), input, label = cs[[1]])
    n <- dim(input)
    expect_identical(
      fun(input, n_iter = cs[[3]], output = "index"),
      matrix(seq_len(n[1] * n[2]), n[1], n[2], dimnames = dimnames(input)),
      label = cs[[1]]
    )
    expect_identical(.Random.seed, seed, label = cs[[1]])
  }
})

test_that("weights decide which pairs of lines exchange values", {
  # Only rows 2 and 3 may exchange values: rows 1 and 4 keep their cells, which
  # without the weights would move.
  x <- matrix(rep(c(1L, 2L, 1L, 2L, 2L, 1L, 2L, 1L), length.out = 20), 4) # rows 1 2 1 2 1 and 2 1 2 1 2 in turn
  w <- matrix(0, 4, 4)
  w[2, 3] <- 1
  w[3, 2] <- -7 # below the diagonal: never read
  home <- matrix(1:20, 4)
  for (fun in list(curvecat, swapcat, tswapcat)) {
    set.seed(19)
    idx <- fun(x, n_iter = 51, swaps = "vertical", wt_row = w, output = "index")
    expect_identical(idx[c(1, 4), ], home[c(1, 4), ])
    expect_identical(sort(idx[2:3, ]), sort(home[2:3, ]))
    set.seed(19)
    free <- fun(x, n_iter = 51, swaps = "vertical", output = "index")
    expect_false(identical(free[c(1, 4), ], home[c(1, 4), ]))
  }
})

test_that("weighted runs are exactly the routine's for the same seed", {
  x <- api_inputs()$factor
  codes <- independent_codes(x)
  wr <- outer(1:4, 1:4, "+") * 1.5
  wc <- matrix(c(0L, 3L, 1L, 0L, 2L), 5, 5) # integer weights, some zero
  for (name in c("curvecat", "swapcat", "tswapcat")) {
    for (swaps in c("vertical", "horizontal", "alternating")) {
      use_row <- if (swaps != "horizontal") wr
      use_col <- if (swaps != "vertical") wc
      set.seed(23)
      got <- api_algorithms[[name]]$fun(x, n_iter = 30, swaps = swaps, output = "index",
                                        wt_row = use_row, wt_col = use_col)
      set.seed(23)
      want <- routine_like(name, codes, 30, swaps, "index", use_row, use_col)
      expect_identical(unname(got), want, label = paste(name, swaps))
    }
  }
})
