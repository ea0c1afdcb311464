# The generator under a run: chains and single calls draw exactly what R's
# generator gives, under every kind, and follow R code that draws, reseeds or
# changes the kind between samples.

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
      if (shuffle) return(lapply(1:3, function(k) call_exported("c0cat", x)))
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

test_that("single calls draw what runif() gives, from any point of Mersenne-Twister's state", {
  # The expectations come from the models' own runif() calls, so a single call,
  # which makes Mersenne-Twister's uniforms itself, is held against R's generator
  # directly: entered at the last word, past a refill, at positions R repairs or
  # reseeds from, and before words of 0. L'Ecuyer-CMRG and a kind left to R too.
  local_rng_kinds()
  m <- outer(1:7, 1:9, function(i, j) (i * j) %% 4L)
  enter <- list(fresh = function() NULL, last = function() runif(623),
                past = function() runif(1000),
                zero = function() assign(".Random.seed", replace(.Random.seed, 2, 0L),
                                         globalenv()),
                reseed = function() assign(".Random.seed", replace(.Random.seed, 2, 625L),
                                           globalenv()),
                zero_words = function() {
                  runif(5)
                  assign(".Random.seed", replace(.Random.seed, 3 + c(5, 7), 0L), globalenv())
                })
  calls <- list(
    c0cat = list(native = function() call_exported("c0cat", m, 1L, output = "index"),
                 model = function() model_c0cat(m)),
    r0cat = list(native = function() call_exported("r0cat", m, 1L, output = "index"),
                 model = function() model_r0cat(m)),
    swapcat = list(native = function() call_exported("swapcat", m, 300L, "alternating", "index"),
                   model = function() model_swapcat(m, 300, "alternating",
                                                    function() model_uniform_pair(7),
                                                    function() model_uniform_pair(9))$index),
    tswapcat = list(native = function() call_exported("tswapcat", m, 60L, "vertical", "index"),
                    model = function() model_swapcat(m, 60, "vertical",
                                                     function() model_uniform_pair(7),
                                                     function() model_uniform_pair(9),
                                                     budget = 63)$index),
    curvecat = list(native = function() call_exported("curvecat", m, 80L, "alternating", "index"),
                    model = function() model_curvecat(m, 80, "alternating")$index)
  )
  kinds <- list("Mersenne-Twister" = names(enter), "L'Ecuyer-CMRG" = c("fresh", "past"),
                "Wichmann-Hill" = "fresh")
  for (kind in names(kinds)) {
    for (state in kinds[[kind]]) {
      for (name in names(calls)) {
        run <- function(f) withr::with_seed(7, .rng_kind = kind, {
          enter[[state]]()
          list(value = f(), after = .Random.seed)
        })
        label <- paste(kind, state, name)
        expect_identical(run(calls[[name]]$native), run(calls[[name]]$model), label = label)
      }
    }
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
          cur <<- call_exported(algorithm, cur, 30, swaps = "alternating")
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
  # A run of several engine calls (the two halves of a serial path, several
  # chains) says it once.
  reset <- function(m) { set.seed(1); sum(m[1, ] == m[2, ], na.rm = TRUE) }
  runs <- list(
    serial = function() null_test(x, reset, nsim = 20, thin = 3, progress = FALSE),
    chains = function() null_test(x, reset, nsim = 21, thin = 3, chains = 3, progress = FALSE),
    c0cat = function() null_test(x, reset, nsim = 20, algorithm = "c0cat", chains = 2, progress = FALSE),
    matrices = function() null_matrices(x, 20, "curvecat", burnin = 0, thin = 3, chains = 2,
                                        statistic = reset, progress = FALSE)
  )
  for (name in names(runs)) {
    said <- 0
    withr::local_seed(1)
    withCallingHandlers(runs[[name]](), warning = function(w) {
      said <<- said + inherits(w, "morvane_warning_seed")
      invokeRestart("muffleWarning")
    })
    expect_identical(said, 1, label = name)
  }
})

test_that("under L'Ecuyer-CMRG the state handed back is the one after the last draw used", {
  # The engine makes L'Ecuyer-CMRG's uniforms 1024 at a time, in 8 runs of 128,
  # ahead of their use, so the state it hands back must be that after the draws
  # used, wherever they end in a run or a block. A one-column c0cat sample of k
  # rows takes exactly k - 1 uniforms; the expectations are R's own runif() from
  # the same seed.
  local_rng_kinds()
  for (draws in c(1, 2, 127, 128, 129, 511, 512, 513, 1023, 1024, 1025, 1537, 2047, 2048, 2049)) {
    x <- matrix(seq_len(draws + 1), ncol = 1)
    seed <- 100 + draws
    got <- withr::with_seed(seed, .rng_kind = "L'Ecuyer-CMRG", {
      value <- call_exported("c0cat", x, 1L, output = "index")
      list(value = value, after = .Random.seed, next_draws = runif(3))
    })
    want <- withr::with_seed(seed, .rng_kind = "L'Ecuyer-CMRG", {
      value <- model_c0cat(x)
      list(value = value, after = .Random.seed, next_draws = runif(3))
    })
    expect_identical(got, want, label = paste(draws, "draws"))
  }

  # The two recurrences' new words equal, the rarest case (one draw in about 2^32),
  # where the uniform is m1 / (m1 + 1), not 0: this state's first draw has it (its
  # last words made by solving a21 0 - a23 s3 = p1 mod m2 for s3).
  state <- c(12345L, 67890L, 13579L, 372290452L, 1L, 0L)
  x <- matrix(1:4, ncol = 1)
  draw_from <- function(f) withr::with_seed(1, .rng_kind = "L'Ecuyer-CMRG", {
    assign(".Random.seed", c(.Random.seed[1], state), envir = globalenv())
    list(value = f(), after = .Random.seed)
  })
  first <- draw_from(function() runif(1))
  expect_equal(first$value, 1, tolerance = 1e-9)
  expect_identical(draw_from(function() call_exported("c0cat", x, 1L, output = "index")),
                   draw_from(function() model_c0cat(x)))

  # Within a chain the state goes back to R before every call of the statistic, in
  # the middle of a block (samples of 100 draws; 128 is no multiple of 100), and the
  # chain goes on from R's state when the statistic drew (every third sample).
  x <- matrix(seq_len(101), ncol = 1)
  seen <- list()
  statistic <- function(m) {
    seen[[length(seen) + 1]] <<- .Random.seed
    if (length(seen) %% 3 == 0) runif(1)
    m[1]
  }
  withr::with_seed(3, .rng_kind = "L'Ecuyer-CMRG", {
    values <- null_matrices(x, 12, "c0cat", statistic = statistic, progress = FALSE)
    after <- .Random.seed
  })
  want <- withr::with_seed(3, .rng_kind = "L'Ecuyer-CMRG", {
    states <- list()
    firsts <- numeric(12)
    for (i in 1:12) {
      firsts[i] <- model_c0cat(x)[1]
      states[[i]] <- .Random.seed
      if (i %% 3 == 0) runif(1)
    }
    list(values = firsts, states = states, after = .Random.seed)
  })
  expect_identical(as.double(values), want$values)
  expect_identical(seen, want$states)
  expect_identical(after, want$after)
})

test_that("every path that makes L'Ecuyer-CMRG's blocks gives R's own draws", {
  # The widest path the processor has is the one taken; the narrower ones, which
  # other machines take, are forced in a fresh process.
  skip_on_cran()
  local_rng_kinds()
  sizes <- c(1, 127, 129, 511, 513, 1025, 1537, 2049)
  want <- lapply(sizes, function(draws) {
    x <- matrix(seq_len(draws + 1), ncol = 1)
    withr::with_seed(100 + draws, .rng_kind = "L'Ecuyer-CMRG",
                     list(value = model_c0cat(x), after = .Random.seed, next_draws = runif(3)))
  })
  code <- sprintf(paste(
    "library(morvane); RNGkind(\"L'Ecuyer-CMRG\"); out <- lapply(c(%s), function(draws) {",
    "x <- matrix(seq_len(draws + 1), ncol = 1); set.seed(100 + draws);",
    "value <- .Call(\"_morvane_c0cat_cpp\", x, 1L, \"index\", PACKAGE = \"morvane\");",
    "list(value = value, after = .Random.seed, next_draws = runif(3)) });",
    "saveRDS(out, commandArgs(TRUE)[1])"
  ), paste(sizes, collapse = ", "))
  for (path in c("scalar", "base")) {
    file <- withr::local_tempfile(fileext = ".rds")
    status <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code), file),
                      env = c(paste0("MORVANE_CMRG_LANES=", path),
                              paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep))),
                      stdout = FALSE, stderr = FALSE)
    expect_identical(status, 0L, label = path)
    expect_identical(readRDS(file), want, label = path)
  }
})
