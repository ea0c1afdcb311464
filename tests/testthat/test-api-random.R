# Reproducibility through the exported functions: results follow from the seed and
# the uniforms each algorithm consumes, and the R layer draws nothing of its own.
# The line shuffles, the 2 x 2 checkerboard, failed swap attempts and calls with
# nothing to do are pinned through the routine and the function alike in
# test-c0cat-r0cat.R, test-swapcat.R and test-nothing-to-do.R.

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

test_that("weights decide which pairs of lines exchange values", {
  # Only rows 2 and 3 may exchange values: rows 1 and 4 keep their cells, which
  # without the weights would move.
  x <- matrix(rep(c(1L, 2L, 1L, 2L, 2L, 1L, 2L, 1L), length.out = 20), 4) # rows 1 2 1 2 1 and 2 1 2 1 2 in turn
  w <- matrix(0, 4, 4)
  w[2, 3] <- 1
  w[3, 2] <- -7 # below the diagonal: never read
  home <- matrix(1:20, 4)
  for (fun in list(curvecat, swapcat, tswapcat)) {
    withr::local_seed(19)
    idx <- fun(x, n_iter = 51, swaps = "vertical", wt_row = w, output = "index")
    expect_identical(idx[c(1, 4), ], home[c(1, 4), ])
    expect_identical(sort(idx[2:3, ]), sort(home[2:3, ]))
    withr::local_seed(19)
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
      withr::local_seed(23)
      got <- api_algorithms[[name]]$fun(x, n_iter = 30, swaps = swaps, output = "index",
                                        wt_row = use_row, wt_col = use_col)
      withr::local_seed(23)
      want <- call_native(name, codes, 30, swaps, "index", use_row, use_col)
      expect_identical(unname(got), want, label = paste(name, swaps))
    }
  }
})
