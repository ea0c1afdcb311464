# Species pairs at scale: a test of every pair of columns, against the run that
# draws its null values, on one core.
#
#   Rscript bench/bench_pairs.R [--nsim N] [--before LIB] [--jobs 300,500]
#
# Jobs: 200 sites x 300 species (set.seed(1), fill 0.2: 44,850 pairs) and 400
# sites x 500 species (set.seed(2), fill 0.2: 124,750 pairs), stat_pairs(1),
# curvecat, the forward chain at the default steps. For each: the time of
# null_matrices(statistic = stat_pairs(1)) with the same draws, of null_test(),
# print(), summary() and as.data.frame() of the test, each as a ratio to that
# null_matrices() time; and a call of stat_pairs(1) from R against the same
# counts by crossprod(). `--before LIB` runs the same jobs with the morvane
# installed in LIB too, in the same run, for figures before and after.
args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  at <- match(name, args)
  if (is.na(at)) default else args[at + 1]
}
nsim <- as.integer(opt("--nsim", 999))
before <- opt("--before", "")
jobs <- as.integer(strsplit(opt("--jobs", "300,500"), ",")[[1]])

run_job <- function(lib, species, nsim) {
  script <- sprintf('
    suppressMessages(library(morvane, lib.loc = %s))
    species <- %d
    sites <- if (species == 300) 200 else 400
    set.seed(if (species == 300) 1 else 2)
    x <- matrix(rbinom(sites * species, 1, 0.2), sites, species,
                dimnames = list(NULL, sprintf("sp%%03d", seq_len(species))))
    time <- function(expr) { gc(); t0 <- proc.time()[[3]]; force(expr); proc.time()[[3]] - t0 }
    set.seed(5); drawn <- time(null_matrices(x, %d, "curvecat", statistic = stat_pairs(1), progress = FALSE))
    set.seed(5); tested <- time(t <- suppressWarnings(null_test(x, stat_pairs(1), nsim = %d,
      construction = "forward", progress = FALSE)))
    printed <- time(capture.output(print(t)))
    summarised <- time(capture.output(print(summary(t))))
    framed <- time(as.data.frame(t))
    s <- stat_pairs(1)
    invisible(s(x))
    cross <- function() { m <- crossprod(x); m[upper.tri(m)] }
    reps <- 20
    t_cross <- time(for (i in seq_len(reps)) cross()) / reps
    t_call <- time(for (i in seq_len(reps)) s(x)) / reps
    cat(sprintf("%%.3f %%.3f %%.3f %%.3f %%.3f %%.5f %%.5f\\n", drawn, tested, printed, summarised, framed,
                t_call, t_cross))
  ', if (nzchar(lib)) deparse(lib) else "NULL", species, nsim, nsim)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(script)),
                 stdout = TRUE, env = "OMP_NUM_THREADS=1")
  as.numeric(strsplit(utils::tail(out, 1), " ")[[1]])
}

report <- function(label, r) {
  cat(sprintf(paste(
    "%-22s null_matrices %6.2f s | null_test %7.2f s (%5.2f x) | print %6.2f s (%4.2f x)",
    "| summary %6.2f s (%4.2f x) | as.data.frame %5.2f s (%4.2f x) | stat_pairs(1) call %.2f ms = %.2f x crossprod\n"
  ), label, r[1], r[2], r[2] / r[1], r[3], r[3] / r[1], r[4], r[4] / r[1], r[5], r[5] / r[1],
  1000 * r[6], r[6] / r[7]))
}

cat(sprintf("nsim %d, curvecat forward chain at the default steps, one core; %s\n", nsim, R.version.string))
for (species in jobs) {
  pairs <- species * (species - 1) / 2
  if (nzchar(before)) report(sprintf("%d species, before", species), run_job(before, species, nsim))
  report(sprintf("%d species (%s pairs)", species, format(pairs, big.mark = ",")), run_job("", species, nsim))
}
