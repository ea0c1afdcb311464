test_that("the pool keeps at most its limit out, queues the rest in order and hands each back once", {
  skip_if_not_installed("future")
  local_plan(future::multisession, workers = 2)
  pool <- morvane:::worker_pool(2)
  task <- function(k) {
    force(k)
    function() future::future({
      Sys.sleep(0.2)
      k * 10
    }, globals = list(k = k), seed = FALSE)
  }
  for (k in 1:5) morvane:::pool_submit(pool, k, task(k))
  expect_identical(vapply(pool$running, `[[`, 0L, "key"), 1:2)
  expect_identical(vapply(pool$queued, `[[`, 0L, "key"), 3:5)
  expect_identical(morvane:::pool_room(pool), -3L)
  back <- list()
  while (!is.null(got <- morvane:::pool_next(pool))) {
    expect_lte(length(pool$running), 2L)
    back[[length(back) + 1]] <- got
  }
  keys <- vapply(back, `[[`, 0L, "key")
  expect_setequal(keys, 1:5)
  expect_length(keys, 5)
  expect_identical(vapply(back, `[[`, 0, "value"), keys * 10)
  expect_identical(morvane:::pool_room(pool), 2L)
})

test_that("a bounded wait comes back empty while the work goes on, and settling ends it", {
  skip_if_not_installed("future")
  skip_if_not_installed("ps")
  local_plan(future::multisession, workers = 2)
  pool <- morvane:::worker_pool(2)
  morvane:::pool_submit(pool, "long", function() {
    future::future({
      Sys.sleep(60)
      Sys.getpid()
    }, seed = FALSE)
  })
  expect_null(morvane:::pool_next(pool, timeout = 0.1))
  expect_length(pool$running, 1L)
  f <- pool$running[[1]]$future
  pid <- f$workers[[f$node]]$session_info$process$pid
  # A multisession worker still at work is ended, not waited for.
  morvane:::pool_settle(pool)
  expect_length(pool$running, 0L)
  expect_null(morvane:::pool_next(pool))
  worker <- ps::ps_handle(as.integer(pid))
  ended <- function() !ps::ps_is_running(worker) || ps::ps_status(worker) == "zombie"
  for (i in 1:50) if (!ended()) Sys.sleep(0.1)
  expect_true(ended())
  expect_identical(future::value(future::future(1 + 1, seed = FALSE)), 2)
})

test_that("under a plan of one worker a task runs as it is handed in", {
  pool <- morvane:::worker_pool(1, here = TRUE)
  ran <- character()
  for (k in c("a", "b")) {
    morvane:::pool_submit(pool, k, function() {
      ran <<- c(ran, k)
      toupper(k)
    })
  }
  expect_identical(ran, c("a", "b"))
  expect_identical(morvane:::pool_next(pool), list(key = "a", value = "A"))
  expect_identical(morvane:::pool_next(pool), list(key = "b", value = "B"))
  expect_null(morvane:::pool_next(pool))
})
