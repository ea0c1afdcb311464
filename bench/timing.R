# Timing shared by the scripts in bench/ (bench/common.R sources it, from the
# repository root): one seed for every timed call, calls of the contenders
# interleaved, and one summary of what the rounds measured.

BENCH_SEED <- 20240501L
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
