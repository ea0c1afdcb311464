# The cases whose results and generator states tests/testthat/fixtures/golden.rds
# holds, as recorded by tools/golden.R: routine calls and engine chains under every
# kind of R's generator. Both the script and test-golden.R build them from here.

golden_kinds <- c("Mersenne-Twister", "L'Ecuyer-CMRG", "Wichmann-Hill",
                  "Marsaglia-Multicarry", "Super-Duper", "Knuth-TAOCP",
                  "Knuth-TAOCP-2002", "user-supplied")

# Compiles and loads fixtures/user_rng.c, R's "user-supplied" kind; FALSE when no
# compiler is at hand.
load_user_rng <- function(dir = tempfile("user_rng")) {
  if (is.loaded("user_unif_rand")) return(TRUE)
  dir.create(dir, showWarnings = FALSE)
  src <- file.path(dir, "user_rng.c")
  file.copy(golden_fixture("user_rng.c"), src, overwrite = TRUE)
  r <- file.path(R.home("bin"), "R")
  status <- suppressWarnings(system2(r, c("CMD", "SHLIB", shQuote(src)),
                                     stdout = FALSE, stderr = FALSE))
  lib <- file.path(dir, paste0("user_rng", .Platform$dynlib.ext))
  if (status != 0 || !file.exists(lib)) return(FALSE)
  dyn.load(lib)
  TRUE
}

golden_fixture <- function(name) {
  here <- Sys.getenv("MORVANE_GOLDEN_DIR", "")
  if (!nzchar(here)) here <- testthat::test_path("fixtures")
  file.path(here, name)
}

# A short fingerprint of any R value: the first 16 hex digits of the MD5 of its
# serialization.
fingerprint <- function(x) {
  f <- tempfile()
  on.exit(unlink(f))
  writeBin(serialize(x, NULL, xdr = TRUE, version = 2), f)
  substr(unname(tools::md5sum(f)), 1, 16)
}

# The routine calls: shapes, category counts, modes, forms and weights that the
# algorithms' tests pin, each from seed 1 + its row number.
golden_routine_cases <- function() {
  mats <- list(
    checker = matrix(c(1L, 2L, 2L, 1L), 2),
    binary = local({ set.seed(11); matrix(sample(0:1, 60, TRUE), 6) }),
    cats = local({ set.seed(12); matrix(sample(1:4, 63, TRUE), 7) }),
    wide = local({ set.seed(13); matrix(sample(c(-3L, 5L, NA), 40, TRUE), 2) }),
    column = matrix(c(3L, 1L, 2L, 3L, 1L), 5),
    many = local({ set.seed(14); matrix(sample(1:40, 45 * 45, TRUE), 45) })
  )
  cases <- list()
  add <- function(...) cases[[length(cases) + 1]] <<- list(...)
  for (m in names(mats)) {
    for (r in c("c0cat", "r0cat")) {
      for (output in c("values", "index")) add(routine = r, mat = m, n_iter = 1L,
                                               output = output)
    }
    for (r in c("curvecat", "swapcat", "tswapcat")) {
      for (swaps in c("vertical", "horizontal", "alternating")) {
        for (w in c("none", "row", "col", "both")) {
          for (output in c("values", "index")) {
            add(routine = r, mat = m, n_iter = if (m == "many") 7L else 25L,
                swaps = swaps, output = output, wt = w)
          }
        }
      }
    }
  }
  list(mats = mats, cases = cases)
}

golden_weights <- function(w, m) {
  switch(w,
    none = list(NULL, NULL),
    row = list(local({ set.seed(21); matrix(runif(nrow(m)^2), nrow(m)) }), NULL),
    col = list(NULL, local({ set.seed(22); matrix(runif(ncol(m)^2), ncol(m)) })),
    both = list(local({ set.seed(21); matrix(runif(nrow(m)^2), nrow(m)) }),
                local({ set.seed(22); matrix(runif(ncol(m)^2), ncol(m)) })))
}

# Result (or error message) of routine case k, and the generator state after it.
golden_run_routine <- function(set, k) {
  case <- set$cases[[k]]
  m <- set$mats[[case$mat]]
  set.seed(k)
  value <- tryCatch(
    if (case$routine %in% c("c0cat", "r0cat")) {
      .Call(paste0("_morvane_", case$routine, "_cpp"), m, case$n_iter, case$output,
            PACKAGE = "morvane")
    } else {
      w <- golden_weights(case$wt, m)
      .Call(paste0("_morvane_", case$routine, "_cpp"), m, case$n_iter, case$swaps,
            case$output, w[[1]], w[[2]], PACKAGE = "morvane")
    },
    error = function(e) conditionMessage(e))
  fingerprint(list(value, .Random.seed))
}

# Chains of the engine through null_matrices(), including a statistic that draws.
golden_chain_cases <- function() {
  cases <- list()
  add <- function(...) cases[[length(cases) + 1]] <<- list(...)
  for (a in c("curvecat", "swapcat", "tswapcat")) {
    for (swaps in c("vertical", "horizontal", "alternating")) {
      for (output in c("values", "index")) {
        add(algorithm = a, swaps = swaps, output = output, burnin = 9L, thin = 4L,
            nsim = 5L, statistic = FALSE)
      }
    }
    add(algorithm = a, swaps = "alternating", output = "values", burnin = 3L,
        thin = 3L, nsim = 4L, statistic = TRUE)
  }
  for (a in c("c0cat", "r0cat")) {
    for (output in c("values", "index")) {
      add(algorithm = a, swaps = "vertical", output = output, burnin = 0L, thin = 1L,
          nsim = 3L, statistic = FALSE)
    }
  }
  cases
}

golden_run_chain <- function(cases, k) {
  case <- cases[[k]]
  x <- local({ set.seed(31); matrix(sample(c("a", "b", "c"), 48, TRUE), 6) })
  stat <- if (case$statistic) function(m) c(sum(m == "a"), runif(1))
  set.seed(100 + k)
  args <- list(x, case$nsim, case$algorithm, burnin = case$burnin, thin = case$thin,
               output = case$output, statistic = stat)
  if (case$algorithm %in% c("curvecat", "swapcat", "tswapcat")) args$swaps <- case$swaps
  value <- tryCatch(suppressWarnings(do.call(morvane::null_matrices, args)),
                    error = function(e) conditionMessage(e))
  fingerprint(list(unclass(value), .Random.seed))
}

# The fuzz corpus: the first `n` cases of tools/fuzz.R from its default seed, each
# case's fingerprint. `fuzz_env` holds fuzz.R's generators (see tools/golden.R).
golden_run_fuzz <- function(fuzz_env, seed) {
  case <- fuzz_env$bound_work(fuzz_env$gen_case(seed), 2e4)
  set.seed(seed)
  value <- tryCatch(suppressWarnings(fuzz_env$call_routine(case$routine, case$args)),
                    error = function(e) conditionMessage(e))
  # A degenerate call hands back its input, which may be an environment, a
  # function or an S4 object whose class names the environment fuzz.R ran in: of
  # those only the kind is kept, their serialization varies.
  if (!is.atomic(value) || isS4(value)) value <- typeof(value)
  fingerprint(list(value, .Random.seed))
}

# fuzz.R's definitions without running it.
golden_fuzz_env <- function(path) {
  env <- new.env()
  exprs <- parse(path, keep.source = FALSE)
  # As if R ran it as `Rscript fuzz.R`, its helpers sourced into the same place.
  env$commandArgs <- function(trailingOnly = FALSE) {
    if (trailingOnly) character(0) else paste0("--file=", path)
  }
  env$source <- function(file, ...) base::source(file, local = env)
  for (e in exprs) {
    if (identical(e, quote(main()))) next
    eval(e, env)
  }
  env
}

golden_fuzz_seeds <- function() 20240601 + 0:399

# Every fingerprint under one kind of generator.
golden_record_kind <- function(kind, fuzz_env) {
  old <- RNGkind()
  on.exit(RNGkind(old[[1]], old[[2]], old[[3]]))
  suppressWarnings(RNGkind(kind, "Inversion", "Rejection"))
  set <- golden_routine_cases()
  chains <- golden_chain_cases()
  list(
    routines = vapply(seq_along(set$cases), function(k) golden_run_routine(set, k), ""),
    chains = vapply(seq_along(chains), function(k) golden_run_chain(chains, k), ""),
    fuzz = if (!is.null(fuzz_env)) {
      vapply(golden_fuzz_seeds(), function(s) golden_run_fuzz(fuzz_env, s), "")
    }
  )
}
