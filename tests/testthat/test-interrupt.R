# Each case is a call that would run far longer than the test waits: with its input
# built and the start announced, the process is interrupted and must end within
# `wait` seconds, through R's interrupt condition, with the generator state saved.
# The long-line cases spend the whole call in one line (one column, one row, one
# trade of two lines), where a poll only between lines would answer after seconds.
interrupt_cases <- list(
  c0cat_one_tall_column = list(
    make = function() matrix(1:5e7, 5e7, 1),
    call = function(m) .Call("_morvane_c0cat_cpp", m, 1L, "values", PACKAGE = "morvane")),
  r0cat_one_wide_row = list(
    make = function() matrix(1:5e7, 1, 5e7),
    call = function(m) .Call("_morvane_r0cat_cpp", m, 1L, "index", PACKAGE = "morvane")),
  # One attempt per iteration, a billion of them.
  swapcat_many_attempts = list(
    make = function() matrix(1:2, 200, 200),
    call = function(m) .Call("_morvane_swapcat_cpp", m, 1000000000L, "vertical",
                             "values", NULL, NULL, PACKAGE = "morvane")),
  # Without any checkerboard every iteration spends its whole budget: hours.
  tswapcat_no_checkerboard = list(
    make = function() matrix(1L, 200, 200),
    call = function(m) .Call("_morvane_tswapcat_cpp", m, 1000000000L, "vertical",
                             "values", NULL, NULL, PACKAGE = "morvane")),
  curvecat_many_trades = list(
    make = function() matrix(1:2, 200, 201),
    call = function(m) .Call("_morvane_curvecat_cpp", m, 1000000000L, "alternating",
                             "index", NULL, NULL, PACKAGE = "morvane")),
  # One trade of two rows of 1e7 cells, a thousand categories and half a million
  # groups.
  curvecat_one_long_trade = list(
    make = function() rbind(rep_len(1:1000, 1e7), rep_len(1:999, 1e7)),
    call = function(m) .Call("_morvane_curvecat_cpp", m, 1L, "vertical", "values",
                             NULL, NULL, PACKAGE = "morvane")),
  # The chain engine: a billion steps between samples written into the result, and
  # a hundred million samples each handed to a statistic.
  chain_long_intervals = list(
    make = function() matrix(1:2, 20, 20),
    call = function(m) null_matrices(m, 10, "swapcat", thin = 1e9, progress = FALSE)),
  # With the progress bar shown from the start, whose clean-up must not turn the
  # interrupt into an error of its own.
  chain_with_progress = list(
    make = function() matrix(1:2, 20, 20),
    call = function(m) {
      options(cli.progress_show_after = 0)
      null_matrices(m, 10, "swapcat", thin = 1e9, progress = TRUE)
    }),
  # The parallel construction, interrupted within a batch of runs from its hub,
  # with its bar shown.
  parallel_batch_with_progress = list(
    make = function() matrix(1:2, 20, 20),
    call = function(m) {
      options(cli.progress_show_after = 0)
      null_matrices(m, 1e6, "swapcat", thin = 1e5, statistic = function(s) s[1],
                    construction = "parallel", progress = TRUE)
    }),
  chain_many_statistics = list(
    make = function() matrix(1:2, 20, 20),
    call = function(m) null_matrices(m, 1e8, "swapcat", statistic = function(s) s[1],
                                     progress = FALSE))
)

test_that("a long call ends on an interrupt, with the generator state saved", {
  skip_on_cran()
  skip_if_not_installed("callr")
  skip_on_os("windows")
  wait <- 2
  for (name in names(interrupt_cases)) {
    case <- interrupt_cases[[name]]
    p <- callr::r_bg(function(make, call) {
      m <- make()
      set.seed(1)
      before <- .Random.seed
      cat("started\n")
      res <- tryCatch(call(m), interrupt = function(e) "interrupted")
      list(res = res, advanced = !identical(.Random.seed, before))
    }, args = list(make = case$make, call = case$call), package = "morvane",
    stdout = "|")
    p$poll_io(60000)
    Sys.sleep(0.5)
    p$interrupt()
    p$wait(wait * 1000)
    alive <- p$is_alive()
    p$kill()
    expect_false(alive, label = sprintf("%s still running %gs after the interrupt",
                                        name, wait))
    if (!alive) {
      out <- p$get_result()
      expect_identical(out$res, "interrupted", label = name)
      expect_true(out$advanced, label = name)
    }
  }
})
