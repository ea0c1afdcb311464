# The chain engine: a chain is the run of single calls with n_iter = burnin, then
# thin before every sample, replayed here from the same seed by helper-chains.R;
# statistic mode, the index form, and what the engine hands back to R.

test_that("each sample is a single call applied to the one before, after the burn-in", {
  x <- fixture()
  near_rows <- 1 * (abs(outer(1:5, 1:5, "-")) == 1)
  near_cols <- 1 * (abs(outer(1:6, 1:6, "-")) <= 2)
  cases <- list(
    list(algorithm = "curvecat", swaps = "alternating", burnin = 3, thin = 4),
    list(algorithm = "curvecat", swaps = "vertical", burnin = 0, thin = 1,
         wt_row = near_rows),
    list(algorithm = "swapcat", swaps = "horizontal", burnin = 11, thin = 6,
         wt_col = near_cols),
    list(algorithm = "tswapcat", swaps = "alternating", burnin = 2, thin = 3,
         wt_row = near_rows, wt_col = near_cols)
  )
  for (case in cases) {
    withr::local_seed(42)
    want <- do.call(replay_chain, c(list(x = x, nsim = 4), case))
    after <- .Random.seed
    withr::local_seed(42)
    got <- do.call(null_matrices, c(list(x = x, nsim = 4, progress = FALSE), case))
    expect_identical(.Random.seed, after, info = case$algorithm)
    expect_identical(slices(got), want, info = case$algorithm)
    expect_identical(dimnames(got), c(dimnames(x), list(NULL)))
    expect_margins_kept(got, x, label = case$algorithm)
  }
})

test_that("the engine's chains are those of single calls, for every algorithm, direction and form", {
  x <- unname(fixture())
  cases <- expand.grid(algorithm = c("curvecat", "swapcat", "tswapcat"),
                       swaps = c("vertical", "horizontal", "alternating"),
                       output = c("values", "index"), thin = c(1, 4), burnin = c(0, 3),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    replay <- if (case$output == "index") replay_index_chain else replay_chain
    withr::local_seed(i)
    want <- replay(x, 3, case$algorithm, case$burnin, case$thin, swaps = case$swaps)
    after <- .Random.seed
    withr::local_seed(i)
    # Short chains may not move at all; that warning is tested apart.
    got <- suppressWarnings(
      null_matrices(x, 3, case$algorithm, burnin = case$burnin, thin = case$thin,
                    swaps = case$swaps, output = case$output, progress = FALSE)
    )
    label <- paste(case, collapse = " ")
    expect_identical(slices(got), want, label = label)
    expect_identical(.Random.seed, after, label = label)
  }
})

test_that("the engine can start every interval's alternation with the other direction", {
  # An interval of n steps that starts the other way is one step in that direction
  # followed by n - 1 alternating steps from the usual first one.
  x <- unname(fixture())
  first <- c(curvecat = "vertical", swapcat = "horizontal", tswapcat = "horizontal")
  for (algorithm in names(first)) {
    other <- setdiff(c("vertical", "horizontal"), first[[algorithm]])
    interval <- function(m, n) {
      m <- call_exported(algorithm, m, 1, swaps = other)
      call_exported(algorithm, m, n - 1, swaps = "alternating")
    }
    withr::local_seed(8)
    cur <- interval(x, 3)
    want <- lapply(1:3, function(k) cur <<- interval(cur, 4))
    after <- .Random.seed
    rec <- morvane:::run_record(x, algorithm, 3, 3L, 4L, "alternating")
    withr::local_seed(8)
    # A reversed run of "alternating" at an even `thin` starts with the other direction.
    got <- morvane:::run_engine(rec, 3, reversed = TRUE)$value
    expect_identical(slices(got), want, label = algorithm)
    expect_identical(.Random.seed, after, label = algorithm)
  }
})

test_that("a statistic that keeps its matrix sees every sample as it was", {
  x <- fixture()
  withr::local_seed(2)
  want <- slices(null_matrices(x, 5, "swapcat", thin = 3, progress = FALSE))
  kept <- NULL
  keep <- function(m) kept[[length(kept) + 1]] <<- m
  store <- new.env()
  keepers <- list(
    in_a_list = list(stat = function(m) { keep(m); 1 }, take = function(k) k),
    returned = list(stat = function(m) m, take = NULL),
    in_a_closure = list(stat = function(m) { keep(function() m); 1 },
                        take = function(k) lapply(k, function(f) environment(f)$m)),
    its_frame = list(stat = function(m) { keep(environment()); 1 },
                     take = function(k) lapply(k, function(e) e$m)),
    a_promise = list(stat = function(m) {
      e <- new.env()
      delayedAssign("v", m, assign.env = e)
      keep(e)
      1
    }, take = function(k) lapply(k, function(e) e$v)),
    a_wrapper = list(stat = function(m) { keep(structure(m, tag = 1)); 1 },
                     take = function(k) lapply(k, function(m) `attr<-`(m, "tag", NULL))),
    a_changed_copy = list(stat = function(m) { m[1, 1] <- -1L; keep(m); 1 },
                          take = function(k) lapply(k, function(m) `[<-`(m, 1, 1, want[[1]][1, 1])))
  )
  for (name in names(keepers)) {
    kept <- NULL
    withr::local_seed(2)
    values <- null_matrices(x, 5, "swapcat", thin = 3, statistic = keepers[[name]]$stat,
                            progress = FALSE)
    seen <- if (is.null(keepers[[name]]$take)) {
      lapply(1:5, function(k) matrix(values[, k], nrow(x)))
    } else {
      keepers[[name]]$take(kept)
    }
    if (name == "a_changed_copy") want_here <- lapply(want, `[<-`, 1, 1, want[[1]][1, 1])
    else want_here <- want
    expect_identical(lapply(seen, unname), want_here, label = name)
  }
})

test_that("the statistic sees a matrix of the input's type, a data frame's as a matrix", {
  x <- fixture()
  kinds <- list(
    integer = x,
    character = matrix(letters[x], nrow(x), dimnames = dimnames(x)),
    data_frame = as.data.frame(x)
  )
  for (name in names(kinds)) {
    input <- kinds[[name]]
    withr::local_seed(6)
    arr <- null_matrices(input, 3, "curvecat", thin = 2, progress = FALSE)
    withr::local_seed(6)
    seen <- NULL
    null_matrices(input, 3, "curvecat", thin = 2, progress = FALSE,
                  statistic = function(m) { seen[[length(seen) + 1]] <<- m; 1 })
    expect_true(all(vapply(seen, is.matrix, TRUE)), label = name)
    expect_identical(seen, lapply(1:3, function(k) arr[, , k]), label = name)
  }
})

test_that("a chain that comes back to x at every sample is told apart from a frozen one", {
  checkerboard <- matrix(c(1L, 2L, 2L, 1L), 2)
  expect_warning(
    even <- null_matrices(checkerboard, 4, "swapcat", thin = 2, progress = FALSE),
    "came back to `x` at every sample", class = "morvane_warning_periodic"
  )
  expect_identical(slices(even), rep(list(checkerboard), 4))
  expect_no_warning(null_matrices(checkerboard, 4, "tswapcat", thin = 1, progress = FALSE))
  frozen <- matrix(c(1L, 1L, 2L, 2L), 2)
  expect_warning(null_matrices(frozen, 4, "swapcat", thin = 2, progress = FALSE),
                 "never changed a single cell", class = "morvane_warning_frozen")
})

test_that("swapcat chains take exactly 4 uniforms per step and continue from each sample", {
  # swapcat draws four uniforms per step whatever happens, so the generator's
  # state at sample k is known without running the chain: replay sample k + 1
  # from sample k as null_matrices() returned it.
  x <- fixture()
  burnin <- 7
  thin <- 5
  withr::local_seed(3)
  got <- null_matrices(x, 4, "swapcat", burnin = burnin, thin = thin, progress = FALSE)
  expect_true(advanced_by(3, 4 * (burnin + 4 * thin)))
  for (k in 1:3) {
    withr::local_seed(3)
    invisible(runif(4 * (burnin + k * thin)))
    expect_identical(call_exported("swapcat", unname(got[, , k]), thin), unname(got[, , k + 1]))
  }
})

test_that("c0cat and r0cat draw every sample from x itself, ignoring burnin and thin", {
  x <- fixture()
  for (algorithm in c("c0cat", "r0cat")) {
    withr::local_seed(9)
    want <- lapply(1:3, function(k) call_exported(algorithm, x, 1))
    withr::local_seed(9)
    got <- null_matrices(x, 3, algorithm, burnin = 10, thin = 7, progress = FALSE)
    expect_identical(slices(got), want)
    expect_margins_kept(got, x, api_algorithms[[algorithm]]$margins, label = algorithm)
  }
})

test_that("the index form follows the cells of x through the whole chain", {
  x <- fixture()
  for (swaps in c("horizontal", "vertical", "alternating")) {
    withr::local_seed(11)
    values <- null_matrices(x, 4, "curvecat", burnin = 3, thin = 2, swaps = swaps,
                            progress = FALSE)
    withr::local_seed(11)
    index <- null_matrices(x, 4, "curvecat", burnin = 3, thin = 2, swaps = swaps,
                           output = "index", progress = FALSE)
    expect_type(index, "integer")
    expect_identical(dimnames(index), dimnames(values))
    for (k in 1:4) {
      expect_identical(unname(x[index[, , k]]), as.vector(values[, , k]))
      expect_setequal(index[, , k], seq_along(x))
      if (swaps == "horizontal") expect_identical(row(x)[index[, , k]], as.vector(row(x)))
      if (swaps == "vertical") expect_identical(col(x)[index[, , k]], as.vector(col(x)))
    }
  }
  # Independent draws start every index form afresh from x.
  withr::local_seed(2)
  want <- lapply(1:3, function(k) call_exported("r0cat", x, 1, output = "index"))
  withr::local_seed(2)
  expect_identical(slices(null_matrices(x, 3, "r0cat", output = "index")), want)
})

test_that("statistic gives the statistic of every null matrix", {
  x <- fixture()
  agreement <- function(m) sum(m[-1, ] == m[-nrow(m), ], na.rm = TRUE)
  corners <- function(m) c(first = m[1, 1], last = m[nrow(m), ncol(m)])
  for (f in list(agreement, corners)) {
    withr::local_seed(8)
    a <- null_matrices(x, 6, "tswapcat", burnin = 4, thin = 3, progress = FALSE)
    withr::local_seed(8)
    s <- null_matrices(x, 6, "tswapcat", burnin = 4, thin = 3, statistic = f,
                       progress = FALSE)
    expect_identical(s, apply(unname(a), 3, f))
  }
  calls <- 0
  growing <- function(m) {
    calls <<- calls + 1
    seq_len(calls)
  }
  expect_error(null_matrices(x, 3, "c0cat", statistic = growing),
               "`statistic` returned 1 value on the first null matrix but 2 on a null matrix",
               fixed = TRUE, class = "morvane_error_statistic")
  expect_error(null_matrices(x, 3, "c0cat", statistic = function(m) list(1)),
               class = "morvane_error_statistic")
})

test_that("the index form of every algorithm holds for every small shape", {
  for (nr in 1:3) for (nc in 1:3) for (algorithm in names(api_algorithms)) {
    x <- matrix(c(1L, 2L, 2L, 3L, 1L, 3L, 2L, 1L, 3L)[seq_len(nr * nc)], nr, nc)
    label <- sprintf("%s on %d x %d", algorithm, nr, nc)
    seed <- nr * 10 + nc
    idx <- withr::with_seed(seed, suppressWarnings(
      null_matrices(x, 2, algorithm, burnin = 2, thin = 3, output = "index")
    ))
    val <- withr::with_seed(seed, suppressWarnings(
      null_matrices(x, 2, algorithm, burnin = 2, thin = 3)
    ))
    expect_identical(dim(idx), c(nr, nc, 2L), label = label)
    for (k in 1:2) {
      expect_setequal(idx[, , k], seq_len(nr * nc))
      expect_identical(c(val[, , k]), x[c(idx[, , k])], label = label)
    }
  }
})

test_that("statistic mode allocates nothing per sample; a kept .Random.seed stays as it was", {
  skip_if_not(capabilities("profmem"))
  x <- fixture()
  v <- 1
  # Vectors of 1000 bytes or more: the sample matrix, a result, .Random.seed.
  allocations <- function(nsim, statistic) {
    f <- withr::local_tempfile()
    Rprofmem(f, threshold = 1000)
    on.exit(Rprofmem(NULL), add = TRUE)
    null_matrices(x, nsim, "swapcat", burnin = 0, thin = 5, statistic = statistic,
                  progress = FALSE)
    Rprofmem(NULL)
    length(readLines(f))
  }
  withr::local_seed(2)
  allocations(10, function(m) v)
  expect_lt(allocations(400, function(m) v) - allocations(10, function(m) v), 40)
  # Each state handed to the statistic is kept whole, though the next goes into
  # the same variable.
  kept <- list()
  keep <- function(m) {
    kept[[length(kept) + 1]] <<- .Random.seed
    v
  }
  withr::local_seed(2)
  null_matrices(x, 30, "swapcat", burnin = 0, thin = 5, statistic = keep, progress = FALSE)
  withr::local_seed(2)
  cur <- unname(x)
  want <- lapply(1:30, function(k) {
    cur <<- call_exported("swapcat", cur, 5)
    .Random.seed
  })
  expect_identical(kept, want)
  # A .Random.seed with attributes is not written into: R saves a bare vector.
  mark <- function(m) {
    s <- .Random.seed
    attr(s, "note") <- "mine"
    assign(".Random.seed", s, envir = globalenv())
    v
  }
  null_matrices(x, 3, "swapcat", burnin = 0, thin = 5, statistic = mark, progress = FALSE)
  expect_null(attributes(.Random.seed))
})

test_that("statistics are written in place, without a copy beside them", {
  x <- fixture()
  # One object returned every time: the only memory the run needs is the store.
  v <- as.double(seq_len(5000))
  stat <- function(m) v
  gc(reset = TRUE)
  before <- gc()[2, 2]
  s <- null_matrices(x, 500, "swapcat", burnin = 0, thin = 1, statistic = stat,
                     progress = FALSE)
  peak <- gc()[2, 6] - before
  expect_identical(dim(s), c(5000L, 500L))
  expect_lt(peak, 1.2 * as.numeric(object.size(s)) / 2^20)
})
