# Speed of the built-in statistics: what a built-in statistic costs the chain per
# sample, and a default null_test() with stat_cscore() against the same C-score
# written in R.
#
# Run from the repository root, after installing the package (R CMD INSTALL .):
#
#   Rscript bench/bench_builtin.R [rounds]      (default: 4 rounds; an odd number is rounded up)
#
#   per sample  null_matrices(x, statistic = stat_cscore()) for curvecat and swapcat
#               on the binary 200 x 200 matrix (fill 0.3, bin_matrix()), 1,000
#               samples of `thin` steps (so that the fixed costs of a call weigh
#               little), against the parts it cannot avoid: the same steps in one
#               interval (null_matrices(nsim = 1, thin = 1000 * thin)), the
#               C-score itself (the engine's own routine, batched, on 64 matrices
#               of a chain in turn: on one matrix over and over the processor
#               learns its branches), and a copy of the matrix. Reported: (sample - steps - C-score) /
#               copy. Target: at most 0.2 copies.
#   test        a default null_test() (999 null matrices, curvecat, its default
#               thin) with stat_cscore() against the same test with the C-score in
#               R (crossprod), on binary vegan::dune and on the 200 x 200 matrix.
#               Targets: at least 1.8 x faster on dune, 1.6 x on 200 x 200.
#
# Method: the contenders run interleaved over an even number of rounds, forward in
# odd rounds and reversed in even ones, each from the same seed; the figure is the
# geometric mean of the per-round ratios (bench/common.R).

source("bench/common.R")
rounds <- bench_start(4L, "vegan")

# The C-score as a user would write it in R.
cscore_r <- function(m) {
  p <- (m > 0) * 1
  d <- colSums(p) - crossprod(p)  # d[j, k] = c_j - s_jk
  v <- d * t(d)
  mean(v[upper.tri(v)])
}

big <- bin_matrix(200)
data("dune", package = "vegan", envir = environment())
dune01 <- (as.matrix(dune) > 0) * 1L
stopifnot(all.equal(cscore_r(big), stat_cscore()(big)), all.equal(cscore_r(dune01), stat_cscore()(dune01)))

# --- Per sample -------------------------------------------------------------------
n <- 1000L
job <- morvane:::builtin_job(attr(stat_cscore(), "definition"), list(mat = big))
# The C-score of the matrices a chain visits, one after another: on one matrix
# over and over the processor learns its branches, and the figure would flatter.
set.seed(BENCH_SEED)
visited <- null_matrices(big, 64, "curvecat", burnin = 0, thin = 20, progress = FALSE)
visited <- lapply(seq_len(64), function(k) visited[, , k])
turn <- 0L
cscore_native <- function() {
  turn <<- turn %% 64L + 1L
  .Call(morvane:::`_morvane_builtin_cpp`, visited[[turn]], job)
}
copy <- function() {
  y <- big
  y[1] <- y[1]
  y
}
for (algorithm in c("curvecat", "swapcat")) {
  thin <- if (algorithm == "curvecat") 20L else 2000L
  fns <- list(
    samples = function() {
      set.seed(BENCH_SEED)
      null_matrices(big, n, algorithm, burnin = 0, thin = thin, statistic = stat_cscore(),
                    progress = FALSE)
    },
    steps = function() {
      set.seed(BENCH_SEED)
      null_matrices(big, 1, algorithm, burnin = 0, thin = n * thin, progress = FALSE)
    }
  )
  times <- time_interleaved(fns, rounds)
  parts <- time_interleaved(list(cscore = cscore_native, copy = copy), rounds, gc_each = FALSE,
                            batch = 200L)
  extra <- (times[, "samples"] - times[, "steps"]) / n - parts[, "cscore"]
  copies <- extra / parts[, "copy"]
  cat(sprintf(
    "%-9s per sample: %s, steps %s, C-score %s, copy %s: beyond steps and C-score %+.2f copies (target <= 0.20) %s\n",
    algorithm, fmt_time(geo_mean(times[, "samples"]) / n), fmt_time(geo_mean(times[, "steps"]) / n),
    fmt_time(geo_mean(parts[, "cscore"])), fmt_time(geo_mean(parts[, "copy"])),
    median(copies), if (median(copies) <= 0.2) "ok" else "MISSED"
  ))
}

if (identical(Sys.getenv("BENCH_PER_SAMPLE_ONLY"), "true")) quit(save = "no")

# --- A default test ----------------------------------------------------------------
for (case in list(list(name = "dune (binary)", x = dune01, target = 1.8),
                  list(name = "200 x 200 binary", x = big, target = 1.6))) {
  x <- case$x
  fns <- list(
    in_r = function() {
      set.seed(BENCH_SEED)
      null_test(x, cscore_r, progress = FALSE)
    },
    built_in = function() {
      set.seed(BENCH_SEED)
      null_test(x, stat_cscore(), progress = FALSE)
    }
  )
  times <- time_interleaved(fns, rounds)
  ratio <- geo_mean(times[, "in_r"] / times[, "built_in"])
  cat(sprintf(
    "%-17s null_test(): C-score in R %s, stat_cscore() %s: %.2f x faster (target >= %.1f) %s\n",
    case$name, fmt_time(geo_mean(times[, "in_r"])), fmt_time(geo_mean(times[, "built_in"])),
    ratio, case$target, if (ratio >= case$target) "ok" else "MISSED"
  ))
}
