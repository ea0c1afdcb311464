routines <- c(c0cat = 3L, curvecat = 6L, r0cat = 3L, swapcat = 6L, tswapcat = 6L,
              chain = 1L)

test_that("the five routines and the chain engine are registered with their argument counts, in table order", {
  info <- getDLLRegisteredRoutines("morvane")$.Call
  expect_identical(names(info), paste0("_morvane_", names(routines), "_cpp"))
  expect_identical(vapply(info, function(r) r$numParameters, 0L, USE.NAMES = FALSE),
                   unname(routines))
  m <- matrix(1:4, 2)
  expect_error(.Call("_morvane_c0cat_cpp", m, 1L, PACKAGE = "morvane"), "arguments")
  expect_error(.Call("_morvane_nothing_cpp", m, PACKAGE = "morvane"))
})

test_that("argument conversions report Rcpp's messages, rightmost bad argument first", {
  m <- matrix(1:4, 2)
  cases <- list(
    list(c3 = list(1:4, 1L, 3), msg = "Expecting a single string value: [type=double; extent=1]."),
    list(c3 = list("a", c(1L, 2L), 3), msg = "Expecting a single string value: [type=double; extent=1]."),
    list(c3 = list(m, c(1L, 2L), "values"), msg = "Expecting a single value: [extent=2]."),
    list(c3 = list("a", c(1L, 2L), "values"), msg = "Expecting a single value: [extent=2]."),
    list(c3 = list(m, "a", "values"), msg = "Not compatible with requested type: [type=character; target=integer]."),
    list(c3 = list(1:4, 1L, "values"), msg = "Not a matrix."),
    list(c3 = list(matrix("a", 2, 2), 1L, "values"),
         msg = "Not compatible with requested type: [type=character; target=integer].")
  )
  for (case in cases) {
    for (f in c("c0cat", "r0cat")) {
      args <- setNames(case$c3, c("mat", "n_iter", "output"))
      expect_error(do.call(call_native, c(f, args)), case$msg, fixed = TRUE)
    }
  }
  for (f in c("curvecat", "swapcat", "tswapcat")) {
    expect_error(call_native(f, 1:4, c(1L, 2L), 7, "values"),
                 "Expecting a single string value: [type=double; extent=1].", fixed = TRUE)
    expect_error(call_native(f, 1:4, c(1L, 2L), "vertical", character(0)),
                 "Expecting a single string value: [type=character; extent=0].", fixed = TRUE)
    expect_error(call_native(f, 1:4, 1L, "vertical", "values"), "Not a matrix.", fixed = TRUE)
  }
})

test_that("errors carry Rcpp's condition classes", {
  e <- tryCatch(call_native("c0cat", 1:4), error = identity)
  expect_s3_class(e, c("Rcpp::not_a_matrix", "C++Error", "error", "condition"), exact = TRUE)
  e <- tryCatch(call_native("swapcat", matrix(1:4, 2), 1L, "up"), error = identity)
  expect_s3_class(e, c("Rcpp::exception", "C++Error", "error", "condition"), exact = TRUE)
})

test_that("n_iter arrives through R's coercion: 2.9 is 2 and NA is degenerate", {
  m <- matrix(c(1L, 2L, 2L, 1L), 2)
  withr::local_seed(4)
  a <- call_native("swapcat", m, 2.9)
  withr::local_seed(4)
  expect_identical(a, call_native("swapcat", m, 2L))
  expect_identical(a, m)  # two accepted swaps restore the input
  expect_true(advanced_by(4, 8))
  for (f in c("c0cat", "r0cat")) expect_identical(call_native(f, m, NA), m)
  expect_identical(call_native("curvecat", m, NA_integer_, "nonsense", "index"), m)
})

test_that("double and logical matrices are coerced to integer", {
  d <- matrix(c(1, 2, 3, 4, 5, 6), 2)
  withr::local_seed(8)
  a <- call_native("c0cat", d)
  withr::local_seed(8)
  expect_identical(a, call_native("c0cat", matrix(1:6, 2)))
  l <- matrix(c(TRUE, FALSE, NA, TRUE), 2)
  withr::local_seed(8)
  b <- call_native("r0cat", l)
  withr::local_seed(8)
  expect_identical(b, call_native("r0cat", l * 1L))
  expect_true(is.integer(a))
})

test_that("fresh results carry only dim", {
  withr::local_seed(1)
  m <- matrix(1:6, 2, dimnames = list(c("a", "b"), NULL))
  for (f in c("c0cat", "r0cat")) {
    for (out in c("values", "index")) {
      expect_identical(names(attributes(call_native(f, m, 1L, output = out))), "dim")
    }
  }
  for (f in c("curvecat", "swapcat", "tswapcat")) {
    expect_identical(names(attributes(call_native(f, m, 3L, "alternating"))), "dim")
  }
})

test_that("the generator state is saved when a call fails", {
  m <- matrix(1:6, 3)
  withr::local_seed(3)
  before <- .Random.seed
  expect_error(call_native("c0cat", m, 1L, output = 2))
  expect_identical(.Random.seed, before)
  # A failing call inside the library has drawn nothing either.
  expect_error(call_native("tswapcat", m, 4L, "alternating", "values", NULL, "w"))
  expect_identical(.Random.seed, before)
  # After a successful call the saved state reflects every draw.
  call_native("c0cat", m)
  expect_true(advanced_by(3, 2 * 2))
})

test_that("the input object is never modified", {
  withr::local_seed(1)
  m <- matrix(c(3L, 1L, 2L, 2L, 1L, 3L, 1L, 1L, 2L), 3)
  copy <- m + 0L
  call_native("c0cat", m); call_native("r0cat", m, 1L, output = "index")
  for (f in c("curvecat", "swapcat", "tswapcat")) call_native(f, m, 50L, "alternating", "index")
  expect_identical(m, copy)
})
