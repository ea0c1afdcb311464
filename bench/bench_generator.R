# What a chain pays for drawing from L'Ecuyer-CMRG, the generator of parallel
# chains' streams, rather than from Mersenne-Twister, R's default: one chain of
# each algorithm on a 200 x 200 binary matrix (fill 0.3), burnin 0, in a session
# of either kind, timed in interleaved rounds.
#
#   Rscript bench/bench_generator.R [ROUNDS]
#
# ratio: seconds under L'Ecuyer-CMRG over seconds under Mersenne-Twister
# (geometric mean of the rounds' ratios). Both kinds draw the same number of
# uniforms, so the ratio is the extra cost of the draws; the target is about 1.

source("bench/common.R")
rounds <- bench_start(6)
x <- bin_matrix(200)
jobs <- list(
  swapcat = list(algorithm = "swapcat", nsim = 48, thin = 400000L),
  curvecat = list(algorithm = "curvecat", nsim = 48, thin = 10000L),
  tswapcat = list(algorithm = "tswapcat", nsim = 48, thin = 400000L),
  c0cat = list(algorithm = "c0cat", nsim = 1000, thin = 1L)
)

on_kind <- function(kind, job) {
  old <- RNGkind()
  on.exit(RNGkind(old[1], old[2], old[3]))
  RNGkind(kind)
  set.seed(BENCH_SEED)
  args <- list(x = x, nsim = job$nsim, algorithm = job$algorithm, thin = job$thin,
               progress = FALSE)
  if (job$algorithm != "c0cat") {
    args$burnin <- 0L
    args$construction <- "forward"
  }
  do.call(null_matrices, args)
}

rows <- lapply(names(jobs), function(name) {
  job <- jobs[[name]]
  t <- time_interleaved(list(
    mt = function() on_kind("Mersenne-Twister", job),
    cmrg = function() on_kind("L'Ecuyer-CMRG", job)
  ), rounds)
  data.frame(job = name, seconds_mt = round(geo_mean(t[, "mt"]), 2),
             seconds_cmrg = round(geo_mean(t[, "cmrg"]), 2),
             ratio = round(geo_mean(t[, "cmrg"] / t[, "mt"]), 2), target = "about 1")
})
cat("\n## one chain under L'Ecuyer-CMRG over Mersenne-Twister\n\n")
md_table(do.call(rbind, rows))
