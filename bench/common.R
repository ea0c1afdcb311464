# What every script in bench/ shares; each sources it from the repository root:
#   source("bench/common.R")
# - the timing: one seed for every timed call, the contenders interleaved, and the
#   geometric mean of the rounds (bench/timing.R);
# - the one way to call a routine: tools/routines.R, and step_routine() for a plain
#   run of an algorithm;
# - the fixture matrices, the same in every script;
# - the formatting of the figures.

source("bench/timing.R")
source("tools/routines.R")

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
