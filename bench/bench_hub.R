# The parallel construction's own cost: null_test(construction = "parallel") over
# the serial construction of the same (nsim + 1) x thin steps, under the
# sequential plan, with a built-in statistic.
#
# Run from the repository root, after installing the package (R CMD INSTALL .):
#
#   Rscript bench/bench_hub.R [ROUNDS]
#
# ROUNDS (4 by default, rounded up to an even number) alternates the contenders.
# The parallel construction's runs draw from L'Ecuyer-CMRG streams, whose draws
# cost what Mersenne-Twister's do only on processors with AVX2 and FMA, so two
# ratios are given: `ratio`, over the serial form in a session on the default
# Mersenne-Twister, the cost a user sees;
# and `ratio_cmrg`, both in a session on L'Ecuyer-CMRG, the peer that leaves the
# package's handling of the runs (the hub, the streams, the batches) alone.
# Target for ratio_cmrg: at most 1.05. Jobs: the 200 x 200 binary matrix of
# bench_parallel.R at its --quick size, and vegan's dune at the default thin
# with nsim = 999, where a run is short and a cost per run shows.

source("bench/common.R")
rounds <- bench_start(4, c("vegan", "future"))
future::plan(future::sequential)
x <- bin_matrix(200)
data("dune", package = "vegan", envir = environment())
dune <- as.matrix(dune)
jobs <- list(
  binary200_curvecat = list(x = x, algorithm = "curvecat", nsim = 96, thin = 2000L),
  binary200_swapcat = list(x = x, algorithm = "swapcat", nsim = 96, thin = 20000L),
  dune_curvecat = list(x = dune, algorithm = "curvecat", nsim = 999,
                       thin = default_thin(dune, "curvecat")),
  dune_swapcat = list(x = dune, algorithm = "swapcat", nsim = 999,
                      thin = default_thin(dune, "swapcat"))
)

# At these short thin values the serial form warns that it mixes slowly, which is
# beside what is timed here.
run <- function(job, construction) {
  suppressWarnings(null_test(job$x, stat_agreement(), job$nsim, algorithm = job$algorithm,
                             thin = job$thin, construction = construction, progress = FALSE))
}

on_kind <- function(kind, expr) {
  old <- RNGkind()
  on.exit(RNGkind(old[1], old[2], old[3]))
  RNGkind(kind)
  set.seed(BENCH_SEED)
  expr
}

rows <- list()
for (name in names(jobs)) {
  job <- jobs[[name]]
  t <- time_interleaved(list(
    serial = function() run(job, "serial"),
    parallel = function() run(job, "parallel"),
    serial_cmrg = function() on_kind("L'Ecuyer-CMRG", run(job, "serial")),
    parallel_cmrg = function() on_kind("L'Ecuyer-CMRG", run(job, "parallel"))
  ), rounds)
  rows[[name]] <- data.frame(
    job = name, nsim = job$nsim, thin = job$thin,
    serial_s = round(geo_mean(t[, "serial"]), 3),
    ratio = round(geo_mean(t[, "parallel"] / t[, "serial"]), 2),
    ratio_cmrg = round(geo_mean(t[, "parallel_cmrg"] / t[, "serial_cmrg"]), 2),
    target_cmrg = "<= 1.05"
  )
}
cat("\n## parallel construction over serial, sequential plan\n\n")
md_table(do.call(rbind, rows))
