# Run from the package root (installs the package, then times):
#   R CMD INSTALL . && Rscript bench/bench_chains.R
#
# The cost of taking many samples from one chain. null_matrices() draws 999 null
# matrices of a 200 x 200 matrix, 1000 steps apart; the peer is a single call of
# the same routine making the same 999 000 steps with no samples taken. Their
# ratio is the per-sample overhead: one call of the routine per sample (which
# encodes its input and decodes its result), the decoding into the kind of `x`
# and the copy into the result array. Target: at most 1.3 at thin = 1000. The
# column "calls" times 999 bare calls of the routine, thin steps each, which is
# what the routine's own per-call cost allows any chain sampler. Each timing is
# the median of `reps` runs, the sides alternating.

library(morvane)

nsim <- 999L
thin <- 1000L
reps <- 5L
set.seed(1)
x <- matrix(sample(1:5, 200 * 200, replace = TRUE), 200, 200)

step <- function(algorithm, m, n_iter) {
  .Call(paste0("_morvane_", algorithm, "_cpp"), m, as.integer(n_iter), "vertical", "values",
        NULL, NULL, PACKAGE = "morvane")
}

time_it <- function(expr) {
  gc()
  system.time(expr)[["elapsed"]]
}

cat(sprintf("%d samples of a %d x %d matrix, thin = %d, median of %d runs (seconds)\n\n",
            nsim, nrow(x), ncol(x), thin, reps))
cat(sprintf("%-9s %10s %10s %14s %8s %8s\n", "algorithm", "one call", "999 calls",
            "null_matrices", "ratio", "calls"))
for (algorithm in c("swapcat", "tswapcat", "curvecat")) {
  peer <- calls <- chain <- numeric(reps)
  for (r in seq_len(reps)) {
    peer[r] <- time_it(step(algorithm, x, nsim * thin))
    # The floor for any sampler built on the routine: one bare call per sample.
    calls[r] <- time_it({
      cur <- x
      for (k in seq_len(nsim)) cur <- step(algorithm, cur, thin)
    })
    chain[r] <- time_it(null_matrices(x, nsim, algorithm, thin = thin, progress = FALSE))
  }
  p <- stats::median(peer)
  b <- stats::median(calls)
  q <- stats::median(chain)
  cat(sprintf("%-9s %10.3f %10.3f %14.3f %8.2f %8.2f\n", algorithm, p, b, q, q / p, b / p))
}
cat("\nratio: null_matrices() over one call (target: at most 1.3);",
    "calls: 999 bare calls of the routine over one call\n")
