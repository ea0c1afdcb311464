# tswapcat: retries within the budget of nrow x ncol attempts per iteration, and
# its agreement with swapcat on an accepted first attempt. The cases it shares
# with swapcat (the 2 x 2 checkerboard, rejected attempts, modes, invalid swaps)
# are in test-swapcat.R.

test_that("tswapcat retries within its budget, following the same draws", {
  m <- rbind(c(1L, 1L, 2L, 3L), c(1L, 2L, 1L, 3L), c(3L, 3L, 3L, 1L))
  for (mode in c("vertical", "horizontal", "alternating")) {
    withr::local_seed(12)
    expected <- model_swapcat(m, 25, mode, function() model_uniform_pair(3),
                              function() model_uniform_pair(4), budget = 12)
    withr::local_seed(12)
    expect_identical(call_exported("tswapcat", m, 25L, mode, "index"), expected$index)
  }
})

test_that("swapcat and tswapcat agree after one accepted first attempt", {
  m <- rbind(c(1L, 2L, 1L), c(2L, 1L, 2L), c(1L, 2L, 3L))
  agreed <- 0
  for (seed in 1:40) {
    withr::local_seed(seed)
    r <- model_uniform_pair(3)
    c <- model_uniform_pair(3)
    first_ok <- model_swap(m, m, r, c, "vertical")$ok
    withr::local_seed(seed)
    s <- call_exported("swapcat", m, 1L, "vertical")
    withr::local_seed(seed)
    t <- call_exported("tswapcat", m, 1L, "vertical")
    if (first_ok) {
      agreed <- agreed + 1
      expect_identical(s, t)
    } else {
      expect_identical(s, m)
    }
  }
  expect_gt(agreed, 0)
})
