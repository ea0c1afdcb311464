# The boundary between R and the native library: the routine table, the conversions
# of the arguments, the generator state, and the faults found by tools/fuzz.R and the
# memory checkers, each pinned by the case that showed it.

# Every .Call() in the package's own functions, as list(name, count of arguments),
# found by walking their code (nested functions too), so that a routine renamed or
# given another argument on one side only shows here.
native_calls <- function(ns = asNamespace("morvane")) {
  found <- list()
  walk <- function(e) {
    if (is.call(e) || is.pairlist(e)) {
      if (is.call(e) && identical(e[[1]], quote(.Call))) {
        args <- as.list(e)[-1]
        routine <- args[[1]]
        n <- length(args) - 1L - sum(names(args) %in% "PACKAGE")
        found[[length(found) + 1]] <<- list(name = as.character(routine), n = n)
      }
      for (part in as.list(e)) if (!missing(part)) walk(part)
    }
  }
  for (name in ls(ns, all.names = TRUE)) {
    f <- get(name, envir = ns)
    if (is.function(f) && !is.primitive(f)) {
      walk(formals(f))
      walk(body(f))
    }
  }
  found
}

test_that("the routines R calls are registered with the arguments R passes, and no other symbol is reachable", {
  info <- getDLLRegisteredRoutines("morvane")$.Call
  arity <- vapply(info, function(r) r$numParameters, 0L)
  names(arity) <- vapply(info, function(r) r$name, "")
  used <- native_calls()
  called <- vapply(used, function(u) u$name, "")
  # The package's functions run everything through the chain engine, which also
  # runs every routine, compute a built-in statistic of `x` as the engine does, and
  # make the results that runs fill in place, hold interrupts back while a
  # worker is spoken to, and work out a test's figures and the effective sample
  # sizes of its verdict;
  # every call names a routine of the table with as many arguments as it was
  # registered with.
  expect_setequal(unique(called), c("_morvane_chain_cpp", "_morvane_builtin_cpp",
                                    "_morvane_unset_vector_cpp",
                                    "_morvane_hold_interrupts_cpp", "_morvane_ess_cpp",
                                    "_morvane_figures_cpp"))
  for (u in used) {
    expect_identical(u$n, if (u$name %in% names(arity)) arity[[u$name]] else NA_integer_,
                     label = u$name)
  }
  # The counts are enforced: one argument too few or too many is refused before the
  # routine runs.
  for (name in names(arity)) {
    for (k in arity[[name]] + c(-1L, 1L)) {
      expect_error(do.call(.Call, c(list(name), rep(list(NULL), k), PACKAGE = "morvane")),
                   sprintf("(%d), expecting %d", k, arity[[name]]), fixed = TRUE,
                   label = paste(name, k))
    }
  }
  # Dynamic lookup is off: a symbol the library exports but does not register, such as
  # its init function, cannot be found or called from R.
  expect_error(getNativeSymbolInfo("R_init_morvane", "morvane"), "R_init_morvane")
  expect_false(is.loaded("R_init_morvane", PACKAGE = "morvane"))
  expect_error(.Call("R_init_morvane", NULL, PACKAGE = "morvane"), "R_init_morvane")
})

test_that("a result made unset has the type and length asked for, and nothing else is made", {
  unset <- function(type, n) .Call("_morvane_unset_vector_cpp", type, n, PACKAGE = "morvane")
  for (type in c("logical", "integer", "double", "complex", "character", "raw")) {
    v <- unset(type, 3)
    expect_identical(c(typeof(v), length(v)), c(type, "3"), label = type)
    expect_null(attributes(v))
  }
  expect_length(unset("integer", 0), 0)
  expect_error(unset("list", 1), "`type` must be an atomic type")
  expect_error(unset(c("integer", "double"), 1), "`type` must be a string")
  for (n in list(-1, NA_real_, Inf)) expect_error(unset("integer", n), "`length` must be a number")
})

test_that("holding interrupts back reports the state before, in a value of its own", {
  skip_on_os("windows")
  hold <- function(on) .Call("_morvane_hold_interrupts_cpp", on, PACKAGE = "morvane")
  expect_identical(c(hold(TRUE), hold(TRUE), hold(FALSE), hold(FALSE)),
                   c(FALSE, TRUE, TRUE, FALSE))
  # The answer is a value of its own, not R's shared FALSE written over.
  expect_identical(as.integer(c(FALSE, 1 == 2)), c(0L, 0L))
  expect_error(hold(NA), "`hold` must be TRUE or FALSE")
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

test_that("the chain engine refuses a malformed job with an error, never a crash", {
  x <- matrix(1:4, 2)
  good <- morvane:::engine_job(morvane:::run_record(x, "swapcat", 2), 2L)
  engine <- function(job) .Call("_morvane_chain_cpp", job, PACKAGE = "morvane")
  expect_identical(dim(engine(good)), c(2L, 2L, 2L))
  broken <- list(
    unnamed = list(list(1, 2), "named list"),
    no_algorithm = list(within_job(good, algorithm <- NULL), "single string"),
    unknown_algorithm = list(within_job(good, algorithm <- "sideways"), "Unknown algorithm"),
    text_start = list(within_job(good, start <- matrix("a", 2, 2)), "Not compatible"),
    code_without_value = list(within_job(good, values <- c(10, 20)), "has no value"),
    short_x = list(within_job(good, x <- 1:3), "'x' must be an integer matrix"),
    bad_dim = list(within_job(good, array_attrs <- list(dim = c(3L, 3L, 3L))), "dims"),
    no_out = list(within_job(good, out <- NULL), "'out' must be an environment"),
    bad_statistic = list(within_job(good, statistic <- "sum"), "must be a function or NULL"),
    negative_nsim = list(within_job(good, nsim <- -1L), "must not be negative"),
    bad_swaps = list(within_job(good, swaps <- "diagonal"), "Invalid swaps parameter"),
    short_index = list(within_job(good, { output <- "index"; start_index <- 1:3 }),
                       "'start_index' must be integer"),
    seeds_count = list(within_job(good, seeds <- list(1:7)), "'seeds' must be a list of one seed per sample"),
    seeds_burnin = list(within_job(good, { seeds <- list(1:7, 1:7); burnin <- 1L }),
                        "The runs of a batch spend no burn-in"),
    seeds_length = list(within_job(good, seeds <- list(1:7, 1:6)), "integer vectors of one length"),
    seeds_c0cat = list(within_job(good, { algorithm <- "c0cat"; seeds <- list(1:7, 1:7) }),
                       "'seeds' are for curvecat, swapcat and tswapcat")
  )
  for (name in names(broken)) {
    expect_error(engine(broken[[name]][[1]]), broken[[name]][[2]], label = name)
  }
})
