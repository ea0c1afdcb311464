# Matrices of more than 2^31 - 1 cells must be refused before any 32-bit cell
# arithmetic. An integer matrix of 2^31 cells takes about 8.6 GB, so this check runs
# only where asked for (MORVANE_SLOW_TESTS=true) and memory allows.
test_that("a matrix of more than 2147483647 cells is refused on every real path", {
  skip_if_not(identical(Sys.getenv("MORVANE_SLOW_TESTS"), "true"), "slow check")
  meminfo <- if (file.exists("/proc/meminfo")) readLines("/proc/meminfo") else character()
  avail <- as.numeric(sub("\\D+(\\d+).*", "\\1", grep("^MemAvailable", meminfo, value = TRUE)))
  skip_if(length(avail) == 0 || avail < 14e6, "not enough memory")
  m <- matrix(0L, 2^16, 2^15)
  msg <- "Matrix has more than 2147483647 cells."
  expect_error(call_native("c0cat", m), msg, fixed = TRUE)
  expect_error(call_native("r0cat", m, 1L, output = "index"), msg, fixed = TRUE)
  for (f in c("curvecat", "swapcat", "tswapcat")) {
    expect_error(call_native(f, m, 1L, "alternating"), msg, fixed = TRUE)
  }
  # The degenerate paths still hand the input back untouched.
  expect_identical(call_native("c0cat", m, 0L), m)
})
