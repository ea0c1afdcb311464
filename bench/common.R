# What every script in bench/ shares; each sources it from the repository root:
#   source("bench/common.R")
# - the timing: one seed for every timed call, the contenders interleaved, and the
#   geometric mean of the rounds;
# - the one way to call a routine: tools/routines.R, and step_routine() for a plain
#   run of an algorithm;
# - the fixture matrices, the same in every script;
# - the formatting of the figures.

source("tools/routines.R")

# ---------------------------------------------------------------------------------
# Timing

BENCH_SEED <- 20240501L

# The start of a comparison script: the rounds asked for (its one argument, or
# `default`), rounded up to an even number, with the packages it needs loaded and
# the versions said.
bench_start <- function(default, packages = character()) {
  args <- commandArgs(trailingOnly = TRUE)
  rounds <- if (length(args)) as.integer(args[1]) else as.integer(default)
  if (is.na(rounds) || rounds < 1) stop("the argument is the number of rounds, 1 or more")
  for (p in c("morvane", packages)) {
    if (!requireNamespace(p, quietly = TRUE)) stop(sprintf("the package %s is needed", p))
  }
  library(morvane)
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  rounds <- even_rounds(rounds)
  versions <- vapply(c("morvane", packages), function(p) sprintf("%s %s", p, packageVersion(p)), "")
  cat(sprintf("%s; %s; %d rounds\n", paste(versions, collapse = "; "), R.version.string, rounds))
  rounds
}
now <- function() as.numeric(Sys.time())

# The number of rounds time_interleaved() runs for a request of `rounds`: an odd
# request is rounded up, so that every contender runs first equally often.
even_rounds <- function(rounds) {
  rounds <- as.integer(rounds)
  if (length(rounds) != 1L || is.na(rounds) || rounds < 1L) {
    stop("`rounds` must be a whole number, 1 or more")
  }
  rounds + rounds %% 2L
}

# Seconds per call of each function in `fns`, interleaved over `rounds` (rounded up
# to an even number): a matrix with one row per round. In a round the contender
# that runs first takes much longer (about 2.5 x on a 200 x 200 chain, for either
# side), so the order is forward in odd rounds and reversed in even ones, and with
# an even number of rounds each contender runs in each position equally often; the
# geometric mean of the per-round ratios (geo_mean()) then weighs the first-place
# penalty on either side alike, where the median of an odd number of rounds lands
# on the side that went first more often.
#
# A full collection costs about 0.2 s here once vegan is loaded, so calls of a few
# milliseconds share one per round (`gc_each = FALSE`) and the collections their
# garbage triggers fall inside the timed calls. Their garbage is the same in every
# round, so in a fixed order a collection would hit the same contender every time;
# such calls run in a fresh random order in every odd round (`shuffle = TRUE`),
# reversed in the even round after it.
#
# Calls too short to time one by one run `batch` times in a row, and the figure is
# the time per call of the batch.
time_interleaved <- function(fns, rounds, gc_each = TRUE, shuffle = FALSE, batch = 1L) {
  rounds <- even_rounds(rounds)
  times <- matrix(NA_real_, rounds, length(fns), dimnames = list(NULL, names(fns)))
  ord <- seq_along(fns)
  for (r in seq_len(rounds)) {
    if (r %% 2 == 1) {
      ord <- seq_along(fns)
      if (shuffle) {
        set.seed(r)
        ord <- sample(ord)
      }
    } else {
      ord <- rev(ord)
    }
    if (!gc_each) invisible(gc(verbose = FALSE))
    for (k in ord) {
      if (gc_each) invisible(gc(verbose = FALSE))
      set.seed(BENCH_SEED)
      t0 <- now()
      for (b in seq_len(batch)) res <- fns[[k]]()
      times[r, k] <- (now() - t0) / batch
      rm(res)
    }
  }
  times
}

# The summary of per-round figures, the same in every bench script: the geometric
# mean, of per-round ratios (a ratio within a round compares calls made moments
# apart) or of one contender's per-round times (the ratio of two such means is the
# mean of the ratios, so times and ratios reported together agree). A figure that
# is not positive (a difference of two times lost in noise) has no logarithm: the
# summary is then NA, with a warning.
geo_mean <- function(x) {
  if (any(!is.finite(x) | x <= 0)) {
    warning("a per-round figure is not a positive number: no geometric mean", call. = FALSE)
    return(NA_real_)
  }
  exp(mean(log(x)))
}

# One call of an algorithm's routine as a plain run makes it: `n_iter` steps on an
# integer matrix of codes, row pairs ("vertical") unless `swaps` says otherwise, and
# no weights.
step_routine <- function(algorithm, x, n_iter, output = "values", swaps = "vertical") {
  n_iter <- as.integer(n_iter)
  if (algorithm %in% c("c0cat", "r0cat")) {
    call_routine_by_name(algorithm, x, n_iter, output)
  } else {
    call_routine_by_name(algorithm, x, n_iter, swaps, output, NULL, NULL)
  }
}

# ---------------------------------------------------------------------------------
# Fixtures: an n x m integer matrix of k categories 1 ... k drawn uniformly, and a
# binary (0/1) one of the given fill, each from a seed of its own, so that a script
# gets the same matrix whatever it ran before.

cat_matrix <- function(n, m = n, k = 10L) {
  set.seed(1)
  matrix(sample(seq_len(k), n * m, replace = TRUE), n, m)
}

bin_matrix <- function(n, m = n, fill = 0.3) {
  set.seed(2)
  x <- matrix(rbinom(n * m, 1, fill), n, m)
  storage.mode(x) <- "integer"
  x
}

# ---------------------------------------------------------------------------------
# Formatting

line <- function(...) cat(sprintf(...), "\n", sep = "")

f2 <- function(v) sprintf("%.2f", v)

# A time in seconds, in the unit that suits it; given per-round times, their
# geometric mean.
fmt_time <- function(s) {
  s <- geo_mean(s)
  if (is.na(s)) return("NA")
  if (s >= 1e-3) sprintf("%.2f ms", s * 1e3) else if (s >= 1e-6) sprintf("%.2f us", s * 1e6)
  else sprintf("%.1f ns", s * 1e9)
}

# A data frame as a markdown table, every column already formatted as text.
md_table <- function(df) {
  cat("| ", paste(names(df), collapse = " | "), " |\n", sep = "")
  cat("|", paste(rep("---", ncol(df)), collapse = "|"), "|\n", sep = "")
  for (i in seq_len(nrow(df))) {
    cat("| ", paste(vapply(df[i, ], as.character, ""), collapse = " | "), " |\n", sep = "")
  }
  cat("\n")
}
