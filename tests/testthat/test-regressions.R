# Faults found by tools/fuzz.R and the memory checkers, each pinned by the case that
# showed it.

# An object carrying `dim` as given, which `dim<-` would refuse: R never makes one,
# but corrupt serialized data can.
with_raw_dim <- function(x, dim) {
  attr(x, "dzz") <- dim
  s <- serialize(x, NULL, version = 2)
  at <- grepRaw("dzz", s, fixed = TRUE)
  s[at:(at + 2)] <- charToRaw("dim")
  unserialize(s)
}

test_that("a dim that does not describe the vector is refused, not read past", {
  withr::local_seed(1)
  cases <- list(
    list("c0cat", with_raw_dim(1:4, c(2L, 3L))),
    list("r0cat", with_raw_dim(1:6, c(-2L, -3L))),
    list("c0cat", with_raw_dim(1:6, c(3L, NA))),
    list("curvecat", with_raw_dim(1:6, c(2L, -3L))),
    list("swapcat", with_raw_dim(1:6, c(3L, 4L))),
    list("tswapcat", with_raw_dim(1L, c(3L, 3L)))
  )
  for (cs in cases) {
    expect_error(call_native(cs[[1]], cs[[2]], 1L), "Not a matrix.", fixed = TRUE,
                 info = cs[[1]])
  }
  # Weights of a 3 x 3 matrix whose storage holds 3 of its 9 entries.
  w <- with_raw_dim(c(1, 1, 1), c(3L, 3L))
  m <- matrix(c(1L, 2L, 1L, 2L, 1L, 2L, 1L, 2L, 1L), 3)
  expect_error(call_native("swapcat", m, 5L, "vertical", "values", w, NULL),
               "Not a matrix.", fixed = TRUE)
})

test_that("a call left by a coercion warning releases what it holds", {
  # tryCatch(warning = ) and options(warn = 2) leave by a long jump from inside the
  # coercion of the weights; the input matrix the call holds must still be let go.
  # An environment in its attributes shows, through its finalizer, when it is.
  released <- FALSE
  m <- matrix(c(1L, 2L, 2L, 1L), 2)
  local({
    e <- new.env()
    reg.finalizer(e, function(e) released <<- TRUE)
    attr(m, "watch") <<- e
  })
  w <- matrix(complex(real = 1, imaginary = 1), 2, 2)
  for (swaps in c("vertical", "horizontal")) {
    expect_warning(
      tryCatch(call_native("swapcat", m, 3L, swaps, "values", w, w),
               warning = function(w) warning(w)),
      "imaginary parts discarded")
  }
  rm(m)
  invisible(gc())
  expect_true(released)
})
