# Reaching the registered routines, and checking what they did to the generator.
# The models of the draws they must make are in helper-models.R.

# The one way the tests reach a routine: by its registered name, with the arguments
# passed as given (n_iter too, so that tests can show R's own coercion at work).
# c0cat and r0cat take no swaps and no weights.
call_native <- function(name, mat, n_iter = 1L, swaps = "vertical", output = "values",
                         wt_row = NULL, wt_col = NULL) {
  routine <- paste0("_morvane_", name, "_cpp")
  if (name %in% c("c0cat", "r0cat")) {
    .Call(routine, mat, n_iter, output, PACKAGE = "morvane")
  } else {
    .Call(routine, mat, n_iter, swaps, output, wt_row, wt_col, PACKAGE = "morvane")
  }
}

# The same run through the package's exported function, as users make it, with the
# routine's arguments: the tests of the draws go this way, and the tests of the
# routines' own interface (their checks, messages and conversions) go through
# call_native(). The result is the matrix alone, as the routine's is: the function
# keeps the names of `x`.
call_exported <- function(name, mat, n_iter = 1L, swaps = "vertical", output = "values",
                          wt_row = NULL, wt_col = NULL) {
  f <- getExportedValue("morvane", name)
  out <- if (name %in% c("c0cat", "r0cat")) {
    f(mat, n_iter, output)
  } else {
    f(mat, n_iter, swaps, output, wt_row, wt_col)
  }
  unname(out)
}

# TRUE when the generator, started from `seed`, has advanced by exactly `n` draws to
# `state`. It leaves the generator as it found it.
advanced_by <- function(seed, n, state = .Random.seed) {
  force(state)
  identical(withr::with_seed(seed, {
    if (n > 0) runif(n)
    .Random.seed
  }), state)
}

# The value form that an index form describes: input values at the cell numbers.
take <- function(m, idx) matrix(m[as.vector(idx)], nrow(m))

# A copy of a list with `expr` evaluated among its elements (assigning NULL drops
# one), for variations of a job.
within_job <- function(job, expr) {
  env <- list2env(job, parent = parent.frame())
  eval(substitute(expr), env)
  out <- mget(ls(env, all.names = TRUE), envir = env)
  out[!vapply(out, is.null, TRUE)]
}

# Puts R's generator kinds back as they were when the calling test ends. withr's
# seed helpers leave a kind they set in place when there was no seed before them.
local_rng_kinds <- function(frame = parent.frame()) {
  kinds <- RNGkind()
  withr::defer(RNGkind(kinds[[1]], kinds[[2]], kinds[[3]]), envir = frame)
}
