# Do the defaults of `thin` and `burnin` mix? The measurements behind
# `thin_factor` and `burnin_factor` of algorithm_facts in R/algorithms.R.
#
# Run from the repository root, after installing the package (R CMD INSTALL .):
#
#   Rscript bench/bench_defaults.R [--quick] [--scan] [--cores=N] [--data=NAMES]
#                                  [--out=FILE.csv]
#
#   --quick   a smoke run of a minute or two: 4 seeds, 199 null values, a 60 x 60
#             binary matrix, a small reference; its verdicts are not the ones to
#             choose factors by.
#   --scan    also runs the next smaller round factor (1, 2, 5 times a power of ten)
#             of every algorithm, for `thin` and for `burnin`, to show that the
#             factors set are the smallest that pass.
#   --cores   the number of processes the runs are spread over (default 8).
#   --data    only these data sets, comma-separated (dune, doubs, aravo, binary).
#   --out     writes every row of the tables to a CSV file as well.
#
# Data: vegan's `dune` (20 x 30, cover classes 0-9), ade4's `doubs$fish` (30 x 27,
# abundance classes 0-5) and `aravo$spe` (75 x 82, classes 0-5), each as a matrix
# whose values are the categories, and a 200 x 200 binary matrix of fill 0.3.
# Statistics, all in one named vector: `neighbours`, how many cells hold the value
# of the cell below them, sum(m[-1, ] == m[-nrow(m), ]). For the categorical data
# `row_pairs`, the variance over all pairs of rows of the number of columns in which
# the two agree, and `col_pairs`, the same over pairs of columns. For the binary
# matrix `col_neighbours`, the same as `neighbours` along rows, and `checkerboards`,
# the number of 2 x 2 checkerboards: with fixed margins the checkerboard count and
# both pair variances of a binary matrix are linear functions of the sum of squared
# co-occurrences, so one of them says all three say.
#
# For every data set and algorithm (curvecat, swapcat, tswapcat, default `swaps`):
#
#   default   20 runs (seeds 1001-1020) of null_test(x, stat, 999, algorithm = a) at
#             its defaults: the serial construction for curvecat and swapcat, the
#             forward chain with the default burn-in for tswapcat.
#   reference 8 runs of 49 null values at 100 times the default `thin` (seeds
#             5001-5008), otherwise the same, their null values pooled (392).
#   burn-in   100 forward chains from `x` (seeds 9001-9100), each its state after
#             the default burn-in and one step: null_matrices(x, 1, a, thin = 1).
#
# Verdicts, per statistic:
#
#   ESS       the effective sample size the test itself reports (test$mixing$ess: the
#             smaller of coda's spectral estimate and Geyer's initial monotone
#             sequence, in path order), averaged over the 20 seeds, is at least
#             nsim / 2.
#   SES       the default runs' mean SES agrees with the reference SES:
#             |z| <= 3 for z = (mean - ref) / sqrt(sd^2 / 20 + se_ref^2), with `sd`
#             the SES's standard deviation over the 20 seeds and `se_ref` the
#             reference SES's standard error by the delta method,
#             se^2 = (1 + SES * skew + SES^2 * (kurt - 1) / 4) / ESS_ref, from the
#             pooled values' skewness and kurtosis and their ESS (each run's ESS,
#             at most its length, summed). About 40 comparisons are made at once, so
#             3 rather than 2: a sound default then fails one of them by chance in
#             about one table in ten.
#   burn-in   the mean of the 100 states after the burn-in agrees with the reference
#             null mean: |z| <= 3, with both standard errors as above. The bias is
#             also shown in null standard deviations.
#
# Cost: steps per null matrix (thin, plus burnin / nsim for the forward chain), the
# median seconds of a default run while 8 run at once, and for the three real data
# sets the seconds of one default run alone in this process, with the statistics
# and with a statistic that costs nothing (the chain alone).

args <- commandArgs(trailingOnly = TRUE)
flag <- function(name) any(args == paste0("--", name))
option <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[1]) else default
}
known <- "^--(quick|scan|cores=[0-9]+|data=.+|out=.+)$"
if (any(!grepl(known, args))) {
  stop("unknown argument: ", paste(args[!grepl(known, args)], collapse = " "),
       "\nusage: Rscript bench/bench_defaults.R [--quick] [--scan] [--cores=N] [--data=NAMES] [--out=FILE.csv]")
}
quick <- flag("quick")
scan <- flag("scan")
cores <- as.integer(option("cores", "8"))
out_file <- option("out", NULL)
for (p in c("morvane", "coda", "vegan", "ade4")) {
  if (!requireNamespace(p, quietly = TRUE)) stop(sprintf("the package %s is needed", p))
}
library(morvane)
library(parallel)
RNGkind("Mersenne-Twister", "Inversion", "Rejection")
source("bench/common.R")

cfg <- if (quick) {
  list(seeds = 4L, nsim = 199L, ref_mult = 100, ref_runs = 2L, ref_nsim = 49L,
       burn_seeds = 20L, bin_dim = 60L)
} else {
  list(seeds = 20L, nsim = 999L, ref_mult = 100, ref_runs = 8L, ref_nsim = 49L,
       burn_seeds = 100L, bin_dim = 200L)
}
z_limit <- 3
ess_limit <- 0.5
algorithms <- c("curvecat", "swapcat", "tswapcat")
facts <- morvane:::algorithm_facts[algorithms, ]
factors <- list(thin = setNames(facts$thin_factor, algorithms),
                burnin = setNames(facts$burnin_factor, algorithms))

cat(sprintf("morvane %s; coda %s; %s; %d cores of %d; %s%s\n", packageVersion("morvane"),
            packageVersion("coda"), R.version.string, cores, detectCores(),
            if (quick) "quick" else "full", if (scan) ", scan" else ""))
cat("factors: thin", paste(names(factors$thin), factors$thin, sep = " ", collapse = ", "),
    "; burnin", paste(names(factors$burnin), factors$burnin, sep = " ", collapse = ", "),
    "\n\n")

# --- Data and statistics -------------------------------------------------------------

data("dune", package = "vegan", envir = environment())
data("doubs", package = "ade4", envir = environment())
data("aravo", package = "ade4", envir = environment())
set.seed(BENCH_SEED)
n_bin <- cfg$bin_dim
binary <- matrix(as.integer(runif(n_bin^2) < 0.3), n_bin, n_bin)
datasets <- list(
  dune = as.matrix(dune),
  doubs = as.matrix(doubs$fish),
  aravo = as.matrix(aravo$spe),
  binary = binary
)
names(datasets)[4] <- sprintf("binary%d", n_bin)
chosen <- option("data", NULL)
if (!is.null(chosen)) {
  chosen <- strsplit(chosen, ",", fixed = TRUE)[[1]]
  keep <- sub("[0-9]+$", "", names(datasets)) %in% chosen
  if (!all(chosen %in% sub("[0-9]+$", "", names(datasets)))) stop("--data: unknown data set")
  datasets <- datasets[keep]
}

neighbours <- function(m) sum(m[-1, ] == m[-nrow(m), ])

# Agreements of all pairs of rows: the number of columns in which rows i and j hold
# the same category, summed over the categories' indicator matrices.
pair_agreement <- function(m) {
  a <- 0
  for (k in unique(as.vector(m))) a <- a + tcrossprod((m == k) * 1)
  a[upper.tri(a)]
}

categorical_stats <- function(m) {
  c(neighbours = neighbours(m), row_pairs = stats::var(pair_agreement(m)),
    col_pairs = stats::var(pair_agreement(t(m))))
}

# `s[i, j]` is the number of columns where rows i and j both hold a 1, so the two
# rows make (r_i - s_ij) * (r_j - s_ij) checkerboards.
binary_stats <- function(m) {
  s <- tcrossprod(m * 1)
  d <- diag(s) - s
  c(neighbours = neighbours(m), col_neighbours = neighbours(t(m)),
    checkerboards = sum((d * t(d))[upper.tri(s)]))
}

stat_of <- function(name) if (startsWith(name, "binary")) binary_stats else categorical_stats

# --- Factors -------------------------------------------------------------------------

# Steps for a factor, as default_steps() in R/null_matrices.R makes them.
steps_for <- function(x, algorithm, factor) {
  size <- if (algorithm == "curvecat") sum(as.double(dim(x))) else prod(as.double(dim(x)))
  as.integer(min(max(1, ceiling(factor * size)), .Machine$integer.max))
}

round_factors <- sort(c(outer(c(1, 2, 5), 10^(-3:4))))
step_down <- function(f) {
  below <- round_factors[round_factors < f * (1 - 1e-9)]
  if (length(below)) max(below) else NA_real_
}

thin_factors <- function(algorithm) {
  f <- factors$thin[[algorithm]]
  if (scan) c(step_down(f), f) else f
}
burnin_factors <- function(algorithm) {
  f <- factors$burnin[[algorithm]]
  if (scan) c(step_down(f), f) else f
}

# --- Tasks -----------------------------------------------------------------------------

# Rough seconds per step and per statistic, to start the longest tasks first.
step_cost <- c(curvecat = 2e-6, swapcat = 7e-8, tswapcat = 3e-6)
task_cost <- function(t) {
  x <- datasets[[t$data]]
  steps <- as.double(t$n) * t$thin + as.double(t$burnin) * (if (t$kind == "burnin") t$n else 1)
  steps * step_cost[[t$algorithm]] + t$n * length(x) * 1e-7
}

tasks <- list()
add_task <- function(...) tasks[[length(tasks) + 1]] <<- list(...)
for (d in names(datasets)) {
  x <- datasets[[d]]
  for (a in algorithms) {
    default_thin <- morvane:::default_thin(x, a)
    default_burnin <- morvane:::default_burnin(x, a)
    burnin_used <- if (a == "tswapcat") default_burnin else 0L
    for (f in thin_factors(a)) {
      for (s in seq_len(cfg$seeds)) {
        add_task(kind = "default", data = d, algorithm = a, factor = f, seed = 1000L + s,
                 n = cfg$nsim, thin = steps_for(x, a, f), burnin = burnin_used,
                 is_default = f == factors$thin[[a]])
      }
    }
    for (k in seq_len(cfg$ref_runs)) {
      add_task(kind = "reference", data = d, algorithm = a, factor = NA, seed = 5000L + k,
               n = cfg$ref_nsim, thin = as.integer(cfg$ref_mult * default_thin),
               burnin = burnin_used)
    }
    for (f in burnin_factors(a)) {
      add_task(kind = "burnin", data = d, algorithm = a, factor = f, seed = 9000L,
               n = cfg$burn_seeds, thin = 1L, burnin = steps_for(x, a, f))
    }
  }
}

run_task <- function(t) {
  x <- datasets[[t$data]]
  stat <- stat_of(t$data)
  t0 <- now()
  if (t$kind == "burnin") {
    values <- vapply(seq_len(t$n), function(s) {
      set.seed(t$seed + s)
      suppressWarnings(null_matrices(x, 1, t$algorithm, burnin = t$burnin, thin = 1,
                                     statistic = stat, progress = FALSE))
    }, stat(x))
    return(list(values = values, seconds = now() - t0))
  }
  set.seed(t$seed)
  test <- suppressWarnings(if (isTRUE(t$is_default)) {
    # The call a user makes: every default of null_test() but nsim.
    null_test(x, stat, t$n, algorithm = t$algorithm, progress = FALSE)
  } else {
    null_test(x, stat, t$n, algorithm = t$algorithm, thin = t$thin, progress = FALSE)
  })
  seconds <- now() - t0
  if (isTRUE(t$is_default)) {
    stopifnot(test$settings$thin == t$thin, test$settings$burnin == t$burnin)
  }
  ess <- test$mixing$ess
  ess[is.na(ess)] <- 0
  list(ses = test$ses, ess = ess, null = if (t$kind == "reference") test$null,
       construction = test$settings$construction, seconds = seconds)
}

costs <- vapply(tasks, task_cost, 0)
order_run <- order(costs, decreasing = TRUE)
cat(sprintf("%d runs over %d processes ...\n", length(tasks), cores))
t_start <- now()
results <- vector("list", length(tasks))
results[order_run] <- mclapply(tasks[order_run], run_task, mc.cores = cores,
                               mc.preschedule = FALSE)
failed <- vapply(results, function(r) inherits(r, "try-error") || is.null(r), TRUE)
if (any(failed)) {
  stop("runs failed: ", paste(unique(vapply(results[failed], as.character, "")), collapse = "; "))
}
cat(sprintf("... done in %.1f minutes\n\n", (now() - t_start) / 60))

kinds <- vapply(tasks, `[[`, "", "kind")
task_data <- vapply(tasks, `[[`, "", "data")
task_alg <- vapply(tasks, `[[`, "", "algorithm")
task_factor <- vapply(tasks, function(t) as.double(t$factor), 0)

# --- Reference --------------------------------------------------------------------------

moments <- function(v) {
  m <- mean(v)
  s <- stats::sd(v)
  c(mean = m, sd = s, skew = mean((v - m)^3) / s^3, kurt = mean((v - m)^4) / s^4)
}

reference <- list()
for (d in names(datasets)) {
  observed <- stat_of(d)(datasets[[d]])
  for (a in algorithms) {
    runs <- results[kinds == "reference" & task_data == d & task_alg == a]
    pooled <- do.call(cbind, lapply(runs, `[[`, "null"))
    ess <- Reduce(`+`, lapply(runs, function(r) pmin(r$ess, ncol(r$null))))
    for (st in names(observed)) {
      mo <- moments(pooled[st, ])
      ses <- (observed[[st]] - mo[["mean"]]) / mo[["sd"]]
      var_ses <- (1 + ses * mo[["skew"]] + ses^2 * (mo[["kurt"]] - 1) / 4) / ess[[st]]
      reference[[paste(d, a, st)]] <- list(
        ses = ses, se = sqrt(max(var_ses, 0)), mean = mo[["mean"]], sd = mo[["sd"]],
        ess = ess[[st]], n = ncol(pooled), thin = tasks[[which(kinds == "reference" &
          task_data == d & task_alg == a)[1]]]$thin
      )
    }
  }
}

# --- Tables --------------------------------------------------------------------------

rows <- list()
for (d in names(datasets)) {
  x <- datasets[[d]]
  st_names <- names(stat_of(d)(x))
  for (a in algorithms) {
    for (f in thin_factors(a)) {
      sel <- kinds == "default" & task_data == d & task_alg == a & task_factor == f
      runs <- results[sel]
      t1 <- tasks[[which(sel)[1]]]
      ses <- sapply(runs, `[[`, "ses")
      ess <- sapply(runs, `[[`, "ess")
      seconds <- stats::median(vapply(runs, `[[`, 0, "seconds"))
      for (st in st_names) {
        ref <- reference[[paste(d, a, st)]]
        m <- mean(ses[st, ])
        s <- stats::sd(ses[st, ])
        z <- (m - ref$ses) / sqrt(s^2 / ncol(ses) + ref$se^2)
        rows[[length(rows) + 1]] <- data.frame(
          table = "thin", data = d, statistic = st, algorithm = a, factor = f,
          default = f == factors$thin[[a]], construction = runs[[1]]$construction,
          steps = t1$thin, steps_per_null = t1$thin + t1$burnin / t1$n,
          ess_frac = mean(ess[st, ]) / t1$n, ess_frac_min = min(ess[st, ]) / t1$n,
          ses_mean = m, ses_sd = s, ref_ses = ref$ses, ref_se = ref$se,
          ref_thin = ref$thin, ref_n = ref$n, ref_ess = ref$ess, z = z,
          ess_ok = mean(ess[st, ]) / t1$n >= ess_limit, agree = abs(z) <= z_limit,
          seconds = seconds, stringsAsFactors = FALSE
        )
      }
    }
    for (f in burnin_factors(a)) {
      sel <- which(kinds == "burnin" & task_data == d & task_alg == a & task_factor == f)
      values <- results[[sel]]$values
      for (st in st_names) {
        ref <- reference[[paste(d, a, st)]]
        v <- values[st, ]
        z <- (mean(v) - ref$mean) / sqrt(stats::var(v) / length(v) + ref$sd^2 / ref$ess)
        rows[[length(rows) + 1]] <- data.frame(
          table = "burnin", data = d, statistic = st, algorithm = a, factor = f,
          default = f == factors$burnin[[a]], construction = "forward",
          steps = tasks[[sel]]$burnin, steps_per_null = NA, ess_frac = NA,
          ess_frac_min = NA, ses_mean = (mean(v) - ref$mean) / ref$sd,
          ses_sd = stats::sd(v) / ref$sd, ref_ses = NA, ref_se = NA, ref_thin = ref$thin,
          ref_n = ref$n, ref_ess = ref$ess, z = z, ess_ok = NA, agree = abs(z) <= z_limit,
          seconds = results[[sel]]$seconds / length(v), stringsAsFactors = FALSE
        )
      }
    }
  }
}
tab <- do.call(rbind, rows)

# One default run alone in this process, for the real data sets: with the
# statistics, and with a statistic that costs nothing.
solo <- list()
for (d in names(datasets)[!startsWith(names(datasets), "binary")]) {
  for (a in algorithms) {
    x <- datasets[[d]]
    stat <- stat_of(d)
    set.seed(BENCH_SEED)
    t0 <- now()
    suppressWarnings(null_test(x, stat, cfg$nsim, algorithm = a, progress = FALSE))
    with_stat <- now() - t0
    set.seed(BENCH_SEED)
    t0 <- now()
    suppressWarnings(null_test(x, function(m) 0, cfg$nsim, algorithm = a, progress = FALSE))
    solo[[paste(d, a)]] <- c(with_stat = with_stat, chain = now() - t0)
  }
}
tab$solo_seconds <- NA_real_
tab$solo_chain_seconds <- NA_real_
for (i in which(tab$table == "thin" & tab$default)) {
  key <- paste(tab$data[i], tab$algorithm[i])
  if (!is.null(solo[[key]])) {
    tab$solo_seconds[i] <- solo[[key]][["with_stat"]]
    tab$solo_chain_seconds[i] <- solo[[key]][["chain"]]
  }
}

yes_no <- function(v) ifelse(v, "yes", "NO")
show_thin <- function(t) {
  cat(sprintf("%-10s %-13s %-8s %6s %9s  %4.2f (%4.2f)  %7.2f +- %4.2f  %7.2f +- %4.2f  %5.1f  %-3s %-3s  %6.2f  %s\n",
              t$data, t$statistic, t$algorithm, format(t$factor), format(t$steps, big.mark = ","),
              t$ess_frac, t$ess_frac_min, t$ses_mean, t$ses_sd, t$ref_ses, t$ref_se, t$z,
              yes_no(t$ess_ok), yes_no(t$agree), t$seconds,
              ifelse(is.na(t$solo_seconds), "",
                     sprintf("%.2f (chain %.2f)", t$solo_seconds, t$solo_chain_seconds))),
      sep = "")
}
thin_header <- function() {
  cat(sprintf("%-10s %-13s %-8s %6s %9s  %-11s  %-15s  %-15s  %5s  %-3s %-3s  %6s  %s\n",
              "data", "statistic", "algo", "factor", "thin", "ESS/n (min)", "SES mean +- sd",
              "ref SES +- se", "z", "ESS", "SES", "par s", "alone s"))
}

cat(sprintf(paste0(
  "Defaults: %d seeds of null_test(x, stat, %d, algorithm = a); reference %d x %d null values at %g x the default thin.\n",
  "ESS/n: mean (min) over seeds of the test's ESS / nsim, pass at >= %.1f. z: (SES mean - ref) / sqrt(sd^2/seeds + se^2), agree at |z| <= %g.\n",
  "par s: median seconds of a default run, %d at once; alone s: one run alone, with the statistics (and the chain alone).\n\n"),
  cfg$seeds, cfg$nsim, cfg$ref_runs, cfg$ref_nsim, cfg$ref_mult, ess_limit, z_limit, cores))
thin_header()
def <- tab[tab$table == "thin" & tab$default, ]
for (i in seq_len(nrow(def))) show_thin(def[i, ])

cat("\nSteps per null matrix of a default run (thin, plus burnin / nsim for the forward chain):\n")
cost <- unique(def[, c("data", "algorithm", "construction", "steps", "steps_per_null")])
for (i in seq_len(nrow(cost))) {
  cat(sprintf("  %-10s %-8s %-7s thin %9s  steps per null matrix %11s\n", cost$data[i],
              cost$algorithm[i], cost$construction[i], format(cost$steps[i], big.mark = ","),
              format(round(cost$steps_per_null[i]), big.mark = ",")))
}

cat(sprintf("\nBurn-in: %d forward chains from x, the state after the default burn-in (and one step), against the reference null mean.\n", cfg$burn_seeds))
cat("bias: (mean - reference mean) / reference sd; spread: their sd / reference sd; agree at |z| <= 3.\n\n")
cat(sprintf("%-10s %-13s %-8s %6s %10s  %7s  %6s  %6s  %-3s\n", "data", "statistic", "algo",
            "factor", "burnin", "bias", "spread", "z", "ok"))
show_burnin <- function(t) {
  cat(sprintf("%-10s %-13s %-8s %6s %10s  %7.2f  %6.2f  %6.1f  %-3s\n", t$data, t$statistic,
              t$algorithm, format(t$factor), format(t$steps, big.mark = ","), t$ses_mean,
              t$ses_sd, t$z, yes_no(t$agree)), sep = "")
}
bur <- tab[tab$table == "burnin" & tab$default, ]
for (i in seq_len(nrow(bur))) show_burnin(bur[i, ])

if (scan) {
  cat("\nScan: every algorithm at the next smaller round factor (rows that fail are shown).\n\n")
  thin_header()
  low <- tab[tab$table == "thin" & !tab$default, ]
  for (i in seq_len(nrow(low))) if (!(low$ess_ok[i] && low$agree[i])) show_thin(low[i, ])
  cat("\n")
  low_b <- tab[tab$table == "burnin" & !tab$default, ]
  for (i in seq_len(nrow(low_b))) if (!low_b$agree[i]) show_burnin(low_b[i, ])
}

cat("\nVerdict per algorithm and factor (every data set and statistic):\n")
for (a in algorithms) {
  for (what in c("thin", "burnin")) {
    for (f in if (what == "thin") thin_factors(a) else burnin_factors(a)) {
      sub <- tab[tab$table == what & tab$algorithm == a & tab$factor == f, ]
      ok <- if (what == "thin") sub$ess_ok & sub$agree else sub$agree
      cat(sprintf("  %-8s %-6s factor %-6s %s: %s\n", a, what, format(f),
                  if (f == factors[[what]][[a]]) "(set)" else "(smaller)",
                  if (all(ok)) "passes" else sprintf("fails %d of %d", sum(!ok), length(ok))))
    }
  }
}
if (!is.null(out_file)) {
  utils::write.csv(tab, out_file, row.names = FALSE)
  cat("\nwrote", out_file, "\n")
}
cat(sprintf("\ntotal %.1f minutes\n", (now() - t_start) / 60))
