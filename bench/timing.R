# Timing shared by the scripts in bench/ (each sources it from the repository
# root): one seed for every timed call, and calls of the contenders interleaved.

BENCH_SEED <- 20240501L
now <- function() as.numeric(Sys.time())

# Seconds per call of each function in `fns`, interleaved over `rounds`: a matrix
# with one row per round. A full collection costs about 0.2 s here once vegan is
# loaded, so calls of a few milliseconds share one per round (`gc_each = FALSE`)
# and the collections their garbage triggers fall inside the timed calls. Their
# garbage is the same in every round, so in a fixed order a collection would hit
# the same contender every time; such calls run in a fresh random order in every
# round (`shuffle = TRUE`), and the median over rounds leaves the collections out.
time_interleaved <- function(fns, rounds, gc_each = TRUE, shuffle = FALSE) {
  times <- matrix(NA_real_, rounds, length(fns), dimnames = list(NULL, names(fns)))
  for (r in seq_len(rounds)) {
    ord <- if (r %% 2 == 1) seq_along(fns) else rev(seq_along(fns))
    if (shuffle) {
      set.seed(r)
      ord <- sample(ord)
    }
    if (!gc_each) invisible(gc(verbose = FALSE))
    for (k in ord) {
      if (gc_each) invisible(gc(verbose = FALSE))
      set.seed(BENCH_SEED)
      t0 <- now()
      res <- fns[[k]]()
      times[r, k] <- now() - t0
      rm(res)
    }
  }
  times
}

