test_that("a long run ends on an interrupt, with the generator state saved", {
  skip_on_cran()
  skip_if_not_installed("callr")
  skip_on_os("windows")
  # A matrix without any checkerboard makes tswapcat spend its whole budget in every
  # iteration: 1e9 iterations would run for hours.
  p <- callr::r_bg(function() {
    set.seed(1)
    before <- .Random.seed
    m <- matrix(1L, 200, 200)
    cat("started\n")
    res <- tryCatch(
      .Call("_morvane_tswapcat_cpp", m, 1000000000L, "vertical", "values", NULL, NULL,
            PACKAGE = "morvane"),
      interrupt = function(e) "interrupted")
    list(res = res, advanced = !identical(.Random.seed, before))
  }, package = "morvane", stdout = "|")
  on.exit(p$kill(), add = TRUE)
  p$poll_io(10000)
  Sys.sleep(0.5)
  p$interrupt()
  p$wait(10000)
  expect_false(p$is_alive())
  out <- p$get_result()
  expect_identical(out$res, "interrupted")
  expect_true(out$advanced)
})
