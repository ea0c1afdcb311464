# Sets the future plan for the rest of the calling test (or of `.env`) and puts the
# plan it found back when that ends. A test that moves on to another plan calls it
# again: the plans are restored in the reverse order.
local_plan <- function(strategy, ..., .env = parent.frame()) {
  old <- future::plan(strategy, ...)
  withr::defer(future::plan(old), envir = .env)
  invisible(old)
}

# Expects `run()` to give on two multisession workers what it gives under the
# sequential plan; the plan found is put back after.
expect_same_on_workers <- function(run) {
  local_plan(future::sequential)
  want <- run()
  local_plan(future::multisession, workers = 2)
  expect_identical(run(), want)
}
