# null_matrices(): chains, burn-in and thinning, statistics, parallel chains.
#
# Expected values come from calling the routines directly, step by step, from
# the same seed: a chain is right when every sample is the routine applied to the
# sample before it, with exactly `thin` steps and no other random numbers drawn.

# The chain made by hand: `burnin` steps, then `thin` steps before each sample.
replay_chain <- function(x, nsim, algorithm, burnin, thin, ...) {
  cur <- x
  if (burnin > 0) cur <- call_native(algorithm, cur, burnin, ...)
  lapply(seq_len(nsim), function(k) cur <<- call_native(algorithm, cur, thin, ...))
}

# The index form of the same chain: every call's index form composed with the
# cell numbers so far, the values moved by it.
replay_index_chain <- function(x, nsim, algorithm, burnin, thin, ...) {
  cur <- x
  idx <- seq_along(x)
  step <- function(n) {
    moved <- as.vector(call_native(algorithm, cur, n, output = "index", ...))
    cur <<- matrix(cur[moved], nrow(x))
    idx <<- idx[moved]
  }
  if (burnin > 0) step(burnin)
  lapply(seq_len(nsim), function(k) {
    step(thin)
    matrix(idx, nrow(x))
  })
}

slices <- function(a) lapply(seq_len(dim(a)[3]), function(k) unname(a[, , k]))

# Five sites by six species, four categories and one missing cell.
fixture <- function() {
  matrix(c(1L, 2L, 3L, 1L, 4L, 2L,
           2L, 2L, 1L, 3L, 1L, 4L,
           3L, 1L, NA, 2L, 2L, 1L,
           4L, 3L, 2L, 1L, 3L, 3L,
           1L, 4L, 4L, 2L, 1L, 2L),
         nrow = 5, byrow = TRUE,
         dimnames = list(site = paste0("site", 1:5), species = paste0("sp", 1:6)))
}

test_that("each sample is the routine applied to the one before, after the burn-in", {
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

test_that("the engine's chains are those of routine calls, for every algorithm, direction and form", {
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

test_that("chains draw what R's generator gives, under every kind and from any point of its state", {
  # A 40 x 40 c0cat sample takes 1560 uniforms, so each chain of three passes
  # several refills of Mersenne-Twister's 624 words. Its state is entered at the
  # start, one word in, at the last word and past the end; with a position R
  # repairs (0) and one that makes R reseed the words (625); and just before two
  # words set to 0, which R's generator moves inside (0, 1). L'Ecuyer-CMRG, the
  # streams of parallel chains, is run by the engine too; other kinds by R.
  local_rng_kinds()
  x <- matrix(rep_len(c(1L, 2L, 2L, 3L, 1L, 3L, 2L), 1600), 40)
  set_position <- function(p) {
    assign(".Random.seed", replace(get(".Random.seed", globalenv()), 2, p), globalenv())
  }
  enter <- list(fresh = function() NULL, one = function() runif(1),
                last = function() runif(623), refill = function() runif(624),
                past = function() runif(1000), zero = function() set_position(0L),
                reseed = function() set_position(625L),
                zero_words = function() {
                  runif(5)  # the next word is the sixth, .Random.seed[3 + 5]
                  assign(".Random.seed", replace(.Random.seed, 3 + c(5, 7), 0L), globalenv())
                })
  at_state <- function(seed, kind, state, code) {
    withr::with_seed(seed, .rng_kind = kind, {
      invisible(enter[[state]]())
      list(value = code(), after = .Random.seed)
    })
  }
  cases <- rbind(
    expand.grid(kind = "Mersenne-Twister", state = names(enter),
                algorithm = c("c0cat", "curvecat", "tswapcat"), stringsAsFactors = FALSE),
    expand.grid(kind = "L'Ecuyer-CMRG", state = c("fresh", "past"),
                algorithm = c("c0cat", "curvecat", "tswapcat"), stringsAsFactors = FALSE),
    expand.grid(kind = c("Wichmann-Hill", "Super-Duper", "Knuth-TAOCP", "Knuth-TAOCP-2002"),
                state = "fresh", algorithm = c("c0cat", "tswapcat"), stringsAsFactors = FALSE)
  )
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    shuffle <- case$algorithm == "c0cat"
    thin <- if (shuffle) 1 else 40
    want <- at_state(i, case$kind, case$state, function() {
      if (shuffle) return(lapply(1:3, function(k) call_native("c0cat", x)))
      replay_chain(x, 3, case$algorithm, 0, thin, swaps = "alternating")
    })
    got <- at_state(i, case$kind, case$state, function() {
      slices(null_matrices(x, 3, case$algorithm, burnin = 0, thin = thin,
                           swaps = "alternating", progress = FALSE))
    })
    label <- paste(case, collapse = " ")
    expect_identical(got$value, want$value, label = label)
    expect_identical(got$after, want$after, label = label)
  }
})

test_that("a statistic that draws, reseeds or changes the generator's kind moves the chain with it", {
  local_rng_kinds()
  x <- matrix(rep_len(c(1L, 2L, 2L, 3L, 1L, 3L, 2L), 600), 20)
  # Each statistic leaves R's generator elsewhere: the chain must go on from there.
  # The weights tell the samples apart, where a row's sum would not.
  stat <- function(m) sum(m[1, ] * seq_len(ncol(m)))
  statistics <- list(
    draws = function() function(m) stat(m) + runif(3)[1],
    reseeds = function() {
      n <- 0
      function(m) { n <<- n + 1; set.seed(n); stat(m) }
    },
    kinds = function() {
      n <- 0
      function(m) {
        n <<- n + 1
        RNGkind(c("Wichmann-Hill", "L'Ecuyer-CMRG", "Mersenne-Twister")[n %% 3 + 1])
        stat(m)
      }
    }
  )
  for (name in names(statistics)) {
    for (algorithm in c("swapcat", "curvecat")) {
      want <- withr::with_seed(5, .rng_kind = "Mersenne-Twister", {
        f <- statistics[[name]]()
        cur <- x
        values <- vapply(1:6, function(k) {
          cur <<- call_native(algorithm, cur, 30, swaps = "alternating")
          f(cur)
        }, 0)
        list(values, .Random.seed)
      })
      got <- withr::with_seed(5, .rng_kind = "Mersenne-Twister", {
        values <- suppressWarnings(
          null_matrices(x, 6, algorithm, burnin = 0, thin = 30, swaps = "alternating",
                        statistic = statistics[[name]](), progress = FALSE)
        )
        list(as.double(values), .Random.seed)
      })
      expect_identical(got, want, label = paste(name, algorithm))
    }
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
      m <- call_native(algorithm, m, 1, swaps = other)
      call_native(algorithm, m, n - 1, swaps = "alternating")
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
    expect_identical(call_native("swapcat", unname(got[, , k]), thin), unname(got[, , k + 1]))
  }
})

test_that("c0cat and r0cat draw every sample from x itself, ignoring burnin and thin", {
  x <- fixture()
  for (algorithm in c("c0cat", "r0cat")) {
    withr::local_seed(9)
    want <- lapply(1:3, function(k) call_native(algorithm, x, 1))
    withr::local_seed(9)
    got <- null_matrices(x, 3, algorithm, burnin = 10, thin = 7, progress = FALSE)
    expect_identical(slices(got), want)
    expect_margins_kept(got, x, api_algorithms[[algorithm]]$margins, label = algorithm)
  }
})

test_that("the kind of x, its levels and dimnames carry over to the array", {
  x <- fixture()
  x[is.na(x)] <- 1L
  words <- c("moss", "fern", "herb", "tree")
  chr <- matrix(words[x], 5, dimnames = dimnames(x))
  fct <- factor(words[x], levels = rev(words))
  dim(fct) <- dim(x)
  dimnames(fct) <- dimnames(x)
  frame <- as.data.frame(chr, stringsAsFactors = TRUE)
  for (input in list(chr, fct, frame)) {
    withr::local_seed(5)
    got <- null_matrices(input, 3, "curvecat", burnin = 2, thin = 3, progress = FALSE)
    # Any one-to-one coding of the categories gives the same rearrangement.
    withr::local_seed(5)
    codes <- null_matrices(x * 10L, 3, "curvecat", burnin = 2, thin = 3, progress = FALSE)
    expect_identical(as.character(got), words[codes / 10L])
    expect_identical(dim(got), c(5L, 6L, 3L))
    # A data frame has no names for its dimnames.
    names_x <- if (is.data.frame(input)) unname(dimnames(x)) else dimnames(x)
    expect_identical(dimnames(got), c(names_x, list(NULL)))
    if (is.matrix(input) && !is.factor(input)) expect_type(got, "character")
    if (is.factor(input)) expect_identical(levels(got), rev(words))
    if (is.data.frame(input)) expect_s3_class(got, "factor")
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
  want <- lapply(1:3, function(k) call_native("r0cat", x, 1, output = "index"))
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

test_that("arguments are checked with messages that name them", {
  withr::local_seed(1)
  x <- fixture()
  cases <- list(
    list(args = list(nsim = 0), msg = "`nsim` must be a single whole number from 1"),
    list(args = list(nsim = 2.5), msg = "`nsim`"),
    list(args = list(nsim = 3, burnin = -1), msg = "`burnin` must be a single whole number from 0"),
    list(args = list(nsim = 3, thin = 0), msg = "`thin` must be a single whole number from 1"),
    list(args = list(nsim = 3, chains = 4), msg = "`chains` must be at most `nsim` \\(3\\), not 4"),
    list(args = list(nsim = 3, algorithm = "quasiswap"), msg = "`algorithm` must be one of"),
    list(args = list(nsim = 3, statistic = "mean"), msg = "`statistic` must be NULL or a function"),
    list(args = list(nsim = 3, progress = NA), msg = "`progress` must be TRUE or FALSE"),
    list(args = list(nsim = 3, wt_row = diag(2)), msg = "`wt_row` must be a 5 x 5 matrix")
  )
  for (case in cases) {
    expect_error(do.call(null_matrices, c(list(x), case$args)), case$msg,
                 class = "morvane_error_arg")
  }
  expect_warning(null_matrices(x, 1, thin = 50, swaps = "vertical", wt_col = diag(6)),
                 "`wt_col` is not used")
})

test_that("the progress bar is shown on request and silenced by the option", {
  skip_if_not_installed("cli")
  x <- fixture()
  withr::local_options(cli.progress_show_after = 0, cli.progress_handlers_only = "logger")
  withr::local_seed(4)
  expect_output(shown <- null_matrices(x, 3, thin = 5, progress = TRUE), "3/3")
  withr::local_options(morvane.progress = FALSE)
  withr::local_seed(4)
  expect_silent(quiet <- null_matrices(x, 3, thin = 5))
  expect_identical(shown, quiet)
})

test_that("chains split the samples, each with its own burn-in and stream, in chain order", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  x <- fixture()
  local_plan(future::sequential)
  withr::local_seed(21)
  kind <- RNGkind()
  got <- null_matrices(x, 7, burnin = 4, thin = 3, swaps = "alternating", chains = 3)
  expect_identical(RNGkind(), kind)
  after <- .Random.seed
  # Chains of another kind join up the same way.
  words <- c("moss", "fern", "herb", "tree")
  fct <- factor(words[x], levels = words)
  dim(fct) <- dim(x)
  withr::local_seed(21)
  got_fct <- null_matrices(fct, 7, burnin = 4, thin = 3, swaps = "alternating", chains = 3)
  expect_identical(levels(got_fct), words)
  expect_identical(as.character(got_fct), words[got])
  # The streams that future.apply deals out for three elements from this seed. The
  # seed is looked up by name: written as a variable, future would ship the
  # caller's .Random.seed to the element as a global.
  withr::local_seed(21)
  streams <- future.apply::future_lapply(
    1:3, function(i) get(".Random.seed", envir = globalenv()), future.seed = TRUE
  )
  expect_identical(.Random.seed, after)
  want <- list()
  for (i in 1:3) {
    assign(".Random.seed", streams[[i]], envir = globalenv())
    want <- c(want, replay_chain(x, c(3, 2, 2)[i], "curvecat", 4, 3, swaps = "alternating"))
  }
  expect_identical(slices(got), want)
  # c0cat and r0cat draw every sample from x, in pieces as well. (The replay left
  # R's generator on a stream: the seed is set under the session's kind.)
  for (algorithm in c("c0cat", "r0cat")) {
    withr::local_seed(21, .rng_kind = kind[[1]])
    got <- null_matrices(x, 7, algorithm, chains = 3)
    want <- list()
    for (i in 1:3) {
      assign(".Random.seed", streams[[i]], envir = globalenv())
      want <- c(want, lapply(seq_len(c(3, 2, 2)[i]), function(k) call_native(algorithm, unname(x))))
    }
    expect_identical(slices(got), want, label = algorithm)
  }
})

test_that("parallel chains give the same result under sequential and multisession plans", {
  # Worker sessions are not for CRAN's machines. CRAN runs the tests only under
  # R CMD check; a plain run of the test directory is never CRAN's.
  if (nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_"))) skip_on_cran()
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  x <- fixture()
  local_plan(future::sequential)
  local_weight <- 2
  stat <- function(m) local_weight * sum(m[-1, ] == m[-nrow(m), ], na.rm = TRUE)
  run <- function() {
    withr::local_seed(17)
    list(
      matrices = null_matrices(x, 5, "swapcat", burnin = 10, thin = 4, chains = 2),
      stats = null_matrices(x, 9, "curvecat", thin = 2, statistic = stat, chains = 3),
      draws = null_matrices(x, 4, "c0cat", output = "index", chains = 4)
    )
  }
  sequential <- run()
  local_plan(future::multisession, workers = 2)
  expect_identical(run(), sequential)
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

test_that("a chain that cannot move warns, one that moves does not", {
  frozen <- matrix(c(1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3), 3, byrow = TRUE)
  moving <- rbind(c(1, 1, 2, 3), c(2, 3, 3, 1), c(3, 2, 1, 2))
  for (algorithm in c("curvecat", "swapcat", "tswapcat")) {
    withr::local_seed(1)
    expect_warning(
      got <- null_matrices(frozen, 5, algorithm, burnin = 50, thin = 10),
      sprintf("never changed a single cell.*admits no move of %s", algorithm),
      class = "morvane_warning_frozen"
    )
    expect_true(all(got == as.vector(frozen)))
    expect_warning(null_matrices(frozen, 4, algorithm, statistic = sum, chains = 2),
                   "2 of the 2 .* chains", class = "morvane_warning_frozen")
    expect_no_warning(null_matrices(moving, 5, algorithm, burnin = 50, thin = 10))
  }
  # The independent draws are not chains: a column of one category is no fault.
  expect_no_warning(null_matrices(matrix(1, 3, 2), 3, "c0cat"))
})

test_that("a statistic using a global variable travels to parallel workers", {
  if (nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_"))) skip_on_cran()
  skip_if_not_installed("future")
  x <- fixture()
  # Defined in the global environment, as at the prompt: nothing but the future
  # framework's scan of the statistic takes `morvane_threshold` to a worker.
  assign("morvane_threshold", 2L, envir = globalenv())
  withr::defer(rm("morvane_threshold", envir = globalenv()))
  stat <- function(m) sum(m == morvane_threshold, na.rm = TRUE)
  environment(stat) <- globalenv()
  local_plan(future::sequential)
  withr::local_seed(5)
  sequential <- null_matrices(x, 6, thin = 3, chains = 2, statistic = stat)
  local_plan(future::multisession, workers = 2)
  withr::local_seed(5)
  expect_identical(null_matrices(x, 6, thin = 3, chains = 2, statistic = stat), sequential)
})

test_that("a result too large for memory fails before the first draw", {
  x <- fixture()
  withr::local_seed(1)
  before <- .Random.seed
  expect_error(null_matrices(x, 2^31 - 1, burnin = 3e7),
               "`nsim` = 2,147,483,647 null matrices of 30 cells need 258 GB",
               class = "morvane_error_arg")
  expect_identical(.Random.seed, before)
  wide <- function(m) rep(1, 40)
  expect_error(null_matrices(x, 2^31 - 1, statistic = wide),
               "`nsim` = 2,147,483,647 null matrices with 40 statistic values each need 687 GB",
               class = "morvane_error_arg")
})

test_that("the default step counts stay within the range of counts", {
  huge <- list(x = NULL, nrow = function(x) 15000L, ncol = function(x) 15000L)
  for (f in list(curvecat, swapcat, tswapcat)) {
    default <- eval(formals(f)$n_iter, huge, baseenv())
    expect_lte(default, .Machine$integer.max)
  }
  long_row <- list(x = NULL, nrow = function(x) 1L, ncol = function(x) 450000000L)
  expect_identical(eval(formals(curvecat)$n_iter, long_row, baseenv()), 2147483647)
})

test_that("parallel chains run whatever the session's normal generator", {
  skip_if_not_installed("future")
  x <- fixture()
  stat <- function(m) sum(m[1, ] == m[2, ], na.rm = TRUE)
  environment(stat) <- globalenv()
  local_plan(future::sequential)
  withr::local_seed(3)
  inversion <- null_matrices(x, 4, thin = 2, chains = 2, statistic = stat)
  # The uniform streams do not depend on the normal kind, so the chains are the same.
  withr::local_seed(3, .rng_normal_kind = "Box-Muller")
  expect_identical(null_matrices(x, 4, thin = 2, chains = 2, statistic = stat), inversion)
  expect_identical(RNGkind()[2], "Box-Muller")
})

test_that("an interrupted parallel run leaves no chain running: the next one starts at once", {
  skip_if_not(identical(Sys.getenv("MORVANE_SLOW_TESTS"), "true"), "slow check")
  skip_if_not_installed("future")
  skip_if_not_installed("callr")
  skip_on_os("windows")
  p <- callr::r_bg(function() {
    future::plan(future::multisession, workers = 2)
    x <- matrix(1:2, 30, 30)
    stat <- function(m) m[1, 1]
    # About two minutes of work in each chain, were it left to run.
    cat("started\n")
    res <- tryCatch(
      morvane::null_matrices(x, 2e6, "swapcat", thin = 1000, chains = 2, statistic = stat),
      interrupt = function(e) "interrupted"
    )
    t0 <- proc.time()[["elapsed"]]
    again <- morvane::null_matrices(x, 6, "swapcat", thin = 10, chains = 2, statistic = stat)
    list(res = res, again = length(again), wait = proc.time()[["elapsed"]] - t0)
  }, stdout = "|")
  p$poll_io(60000)
  Sys.sleep(4)
  p$interrupt()
  p$wait(60000)
  alive <- p$is_alive()
  p$kill()
  expect_false(alive)
  if (!alive) {
    out <- p$get_result()
    expect_identical(out$res, "interrupted")
    expect_identical(out$again, 6L)
    expect_lt(out$wait, 10)
  }
})

test_that("a statistic that resets the generator is caught, one that draws is not", {
  x <- fixture()
  withr::local_seed(1)
  expect_warning(
    null_matrices(x, 20, "curvecat", burnin = 0, thin = 3, progress = FALSE,
                  statistic = function(m) { set.seed(1); sum(m[1, ] == m[2, ], na.rm = TRUE) }),
    "resets R's random-number generator", class = "morvane_warning_seed"
  )
  expect_no_warning(
    null_matrices(x, 20, "curvecat", burnin = 0, thin = 3, progress = FALSE,
                  statistic = function(m) runif(1))
  )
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
    cur <<- call_native("swapcat", cur, 5)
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

test_that("a parallel chain's job carries the codes of x once", {
  skip_if_not_installed("future")
  x <- withr::with_seed(1, matrix(sample(letters, 250000, TRUE), 500))
  rec <- morvane:::run_record(x, "swapcat", 10, 0L, 1L, chains = 2L)
  expect_lt(length(serialize(morvane:::worker_record(rec), NULL)), 1.2 * 4 * length(x))
})

test_that("a parallel chain's pieces grow to a second of work, an eighth of a large result at most", {
  # Judged by the worker's own time, a short chain is done in a few pieces
  # (a future costs about 0.1 s whatever its piece); only samples too large to
  # leave in flight keep pieces to an eighth of the chain.
  grows <- data.frame(n = c(1, 64, 100, 100, 10), seconds = c(0.001, 0.5, 4, 0, 0.1),
                      next_n = c(64, 128, 25, 6400, 100))
  for (i in seq_len(nrow(grows))) {
    expect_identical(morvane:::next_piece_size(grows$n[i], grows$seconds[i]),
                     as.integer(grows$next_n[i]), label = paste("row", i))
  }
  caps <- data.frame(nrow = c(1000, 50, 1000), size = c(100, 500, 100),
                     statistic = c(FALSE, FALSE, TRUE), cap = c(13, 838, 100))
  for (i in seq_len(nrow(caps))) {
    job <- list(dim = c(caps$nrow[i], caps$nrow[i]))
    statistic <- if (caps$statistic[i]) sum
    expect_equal(morvane:::piece_cap(job, caps$size[i], statistic), caps$cap[i],
                 label = paste("row", i))
  }
})
