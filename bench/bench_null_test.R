# Speed of null_test(): the cost of the test around the chain, and the whole test
# against vegan's oecosimu().
#
# Run from the repository root, after installing the package (R CMD INSTALL .):
#
#   Rscript bench/bench_null_test.R [rounds]      (default: 6 rounds; an odd number is rounded up)
#
# The same binary 200 x 200 matrix (fill 0.3, bin_matrix() of bench/common.R) and
# the same statistic (how often a cell holds the same value as the cell below it)
# throughout; 999 null values, thin 1000, no burn-in.
#
#   overhead  null_test() against null_matrices(..., statistic = ) with the same
#             arguments, for curvecat and tswapcat: what the test adds to the chain
#             (checking every value, the figures). Target: at most 1.05 x.
#   vegan     null_test() against vegan::oecosimu() with the same statistic:
#             curvecat (row trades) against vegan's "curveball" (row trades), and
#             tswapcat (retries until a swap succeeds) against vegan's "swap" (the
#             same). Target: at most 0.5 x oecosimu.
#
# Method: the contenders of one comparison run interleaved in this process over an
# even number of rounds, every round each of them once, in forward order in odd
# rounds and reverse order in even ones (so each runs first, which costs more, in
# half the rounds), each from the same seed. Ratios are taken within a round, from
# calls made moments apart, and their geometric mean over rounds is reported; this
# machine is shared, so single calls vary.

source("bench/common.R")
rounds <- bench_start(6L, "vegan")

x <- bin_matrix(200)
agreement <- function(m) sum(m[-1, ] == m[-nrow(m), ])
nsim <- 999
thin <- 1000


report <- function(label, times, target) {
  ratio <- geo_mean(times[, 1] / times[, 2])
  cat(sprintf(
    "%-34s %7.2f s vs %7.2f s   ratio %.3f (target <= %.2f) %s\n",
    label, geo_mean(times[, 1]), geo_mean(times[, 2]), ratio, target,
    if (ratio <= target) "ok" else "MISSED"
  ))
}

cases <- list(
  list(algorithm = "curvecat", vegan = "curveball"),
  list(algorithm = "tswapcat", vegan = "swap")
)
for (case in cases) {
  algorithm <- case$algorithm
  fns <- list(
    null_test = function() {
      null_test(x, agreement, nsim, algorithm = algorithm, burnin = 0, thin = thin, progress = FALSE)
    },
    null_matrices = function() {
      null_matrices(x, nsim, algorithm, burnin = 0, thin = thin, statistic = agreement,
                    progress = FALSE)
    },
    oecosimu = function() {
      vegan::oecosimu(x, agreement, case$vegan, nsimul = nsim, burnin = 0, thin = thin)
    }
  )
  times <- time_interleaved(fns, rounds)
  report(sprintf("%s: null_test / null_matrices", algorithm), times[, c(1, 2), drop = FALSE], 1.05)
  report(sprintf("%s: null_test / oecosimu(\"%s\")", algorithm, case$vegan),
         times[, c(1, 3), drop = FALSE], 0.5)
}
