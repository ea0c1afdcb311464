# More cores: what chains = k and the parallel construction cost under the sequential
# plan, what they gain on k workers, and the memory of array mode on workers.
#
# Run from the repository root, after installing the package (R CMD INSTALL .):
#
#   Rscript bench/bench_parallel.R [TABLE ...] [--quick] [--rounds=N] [--cores=K]
#
# TABLE is any of sequential, speedup, pieces, memory, or all (the default:
# sequential, speedup and memory). --quick runs
# small jobs (about a second at k = 1) with two rounds, to check that the script runs
# or to get a rough figure, and is enough for the sequential table, whose target
# holds at any size; --rounds=N sets the rounds (rounded up to an even number, 4
# by default); --cores=K the largest k (4 by default; k = 1, 2, 4 up to it);
# --construction=forward or parallel keeps the speed-up table to one, --k=K to
# one k, and --jobs=curvecat,swapcat every table to those jobs.
# Every run has the same total steps at every k and burnin = 0 (k chains would
# otherwise spend k burn-ins).
#
# Tables and their targets (printed next to the figures, never asserted):
#   sequential  Under future::plan(sequential), time of chains = k over chains = 1
#               (forward chains of curvecat and swapcat, and c0cat), and of the
#               parallel construction over the serial one (the same (nsim + 1) x thin
#               steps), array and statistic mode. Target: at most 1.05. ratio_cmrg: over
#               one chain in a session whose generator is L'Ecuyer-CMRG, the chains'
#               own kind (bench/bench_generator.R compares the two kinds' cost).
#   speedup     Time at k = 1 (chains = 1, or the parallel construction under the
#               sequential plan) over time on plan(multisession, workers = k) with
#               chains = k (or the parallel construction). Target, for a run of at
#               least 20 s at k = 1 on k free cores: at least 0.85 k. main_cpu: the
#               share of a core this session used meanwhile (its waits on the
#               workers; in array mode the copies of the parts as well).
#   pieces      The cost of the pieces themselves: time of chains = k under the
#               sequential plan over k x the time of the same chains = k on
#               plan(multisession, workers = k), forward chains only (the generator's
#               own cost, the same on both sides, drops out). Target: at least 0.95.
#   memory      In a fresh R process (callr), array mode with chains = k on
#               multisession: the peak resident size of the main process and of the
#               workers (VmHWM) above each one's size before the run, over the size of
#               the result. Target for a result of at least 1 GB: at most 1.25.

source("bench/common.R")
args <- commandArgs(TRUE)
quick <- "--quick" %in% args
opt <- function(name, default) {
  hit <- grep(paste0("^", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^", name, "="), "", hit[1]) else default
}
rounds <- even_rounds(as.integer(opt("--rounds", if (quick) 2 else 4)))
max_k <- as.integer(opt("--cores", 4))
ks <- c(1L, 2L, 4L)[c(1L, 2L, 4L) <= max_k]
tables <- setdiff(args[!startsWith(args, "--")], character(0))
if (!length(tables) || "all" %in% tables) tables <- c("sequential", "speedup", "memory")
for (pkg in c("future", "callr")) {
  if (!requireNamespace(pkg, quietly = TRUE)) stop("bench_parallel.R needs ", pkg, call. = FALSE)
}
suppressPackageStartupMessages(library(morvane))

# The jobs: a binary 200 x 200 matrix (fill 0.3) for the chains; nsim and thin so
# that k = 1 takes about a second (--quick) or 25 on the machine they were tuned
# on (the target asks for at least 20 s, which that machine's quieter hours came
# close to at four fifths of these steps). c0cat's samples are 40,000 cells each,
# so in array mode its full size stops at 8,000 samples (a 1.3 GB result, about
# 2.5 s).
x <- bin_matrix(200)
stat <- function(m) sum(m[1, ] == m[2, ])
scale <- if (quick) 1 else 25
jobs <- list(
  curvecat = list(algorithm = "curvecat", nsim = 96, thin = as.integer(14000 * scale)),
  swapcat = list(algorithm = "swapcat", nsim = 96, thin = as.integer(550000 * scale)),
  c0cat = list(algorithm = "c0cat", nsim = as.integer(5000 * scale), thin = 1L,
               array_nsim = as.integer(min(5000 * scale, 8000)))
)
# --construction=forward (or parallel) keeps the speed-up table to one construction.
constructions <- opt("--construction", "forward,parallel")
constructions <- strsplit(constructions, ",", fixed = TRUE)[[1]]
# --k=4 keeps the speed-up table to those k; --jobs=curvecat,swapcat to those jobs.
speedup_ks <- as.integer(strsplit(opt("--k", paste(setdiff(ks, 1L), collapse = ",")), ",")[[1]])
jobs <- jobs[strsplit(opt("--jobs", paste(names(jobs), collapse = ",")), ",")[[1]]]

run_job <- function(job, k, construction, mode) {
  nsim <- if (mode == "array" && !is.null(job$array_nsim)) job$array_nsim else job$nsim
  args <- list(x = x, nsim = nsim, algorithm = job$algorithm, thin = job$thin,
               progress = FALSE)
  if (job$algorithm != "c0cat") args$burnin <- 0L
  if (construction == "parallel") args$construction <- "parallel" else args$chains <- k
  if (construction == "forward" && job$algorithm != "c0cat") args$construction <- "forward"
  if (mode == "statistic") {
    if (construction == "serial") {
      args$chains <- NULL
      args$construction <- "serial"
      return(do.call(null_test, c(list(statistic = stat), args)))
    }
    args$statistic <- stat
  } else if (construction == "serial") {
    # null_matrices() has no serial construction; its cost is that of the forward
    # chain of nsim + 1 intervals, the hub's included.
    args$nsim <- nsim + 1L
    args$construction <- "forward"
    args$chains <- 1L
  }
  do.call(null_matrices, args)
}

# Chains draw from L'Ecuyer-CMRG streams, whose draws cost a little more than
# Mersenne-Twister's: one chain in a session of that kind is the peer that isolates
# the package's own cost of chains = k.
on_cmrg <- function(expr) {
  old <- RNGkind()
  on.exit(RNGkind(old[1], old[2], old[3]))
  RNGkind("L'Ecuyer-CMRG")
  set.seed(BENCH_SEED)
  expr
}

timed <- function(f) {
  t <- time_interleaved(list(f = f), 1)
  t[1, 1]
}

# Multisession workers started, with the package loaded, as a user's session
# would have them after its first run.
start_workers <- function(k) {
  future::plan(future::multisession, workers = k)
  invisible(future::value(lapply(seq_len(2 * k), function(i) {
    future::future(suppressPackageStartupMessages(library(morvane)))
  })))
}

if ("sequential" %in% tables) {
  future::plan(future::sequential)
  rows <- list()
  for (name in names(jobs)) for (mode in c("array", "statistic")) {
    job <- jobs[[name]]
    for (k in setdiff(ks, 1L)) {
      t <- time_interleaved(list(
        one = function() run_job(job, 1L, "forward", mode),
        one_cmrg = function() on_cmrg(run_job(job, 1L, "forward", mode)),
        k = function() run_job(job, k, "forward", mode)
      ), rounds)
      rows[[length(rows) + 1]] <- data.frame(job = name, mode = mode, construction = "forward",
        k = k, ratio = round(geo_mean(t[, "k"] / t[, "one"]), 2),
        ratio_cmrg = round(geo_mean(t[, "k"] / t[, "one_cmrg"]), 2), target = "<= 1.05")
    }
    if (name != "c0cat") {
      t <- time_interleaved(list(
        serial = function() run_job(job, 1L, "serial", mode),
        parallel = function() run_job(job, 1L, "parallel", mode)
      ), rounds)
      rows[[length(rows) + 1]] <- data.frame(job = name, mode = mode, construction = "parallel",
        k = 1L, ratio = round(geo_mean(t[, "parallel"] / t[, "serial"]), 2), ratio_cmrg = NA,
        target = "<= 1.05")
    }
  }
  cat("\n## sequential plan: time over one chain (forward) or the serial form (parallel)\n\n")
  md_table(do.call(rbind, rows))
}

if ("speedup" %in% tables) {
  rows <- list()
  for (k in speedup_ks) {
    for (name in names(jobs)) for (mode in c("array", "statistic")) {
      job <- jobs[[name]]
      for (construction in intersect(constructions, c("forward", if (name != "c0cat") "parallel"))) {
        seq_time <- par_time <- main_cpu <- numeric(rounds)
        for (r in seq_len(rounds)) {
          future::plan(future::sequential)
          seq_time[r] <- timed(function() run_job(job, 1L, construction, mode))
          start_workers(k)
          before <- proc.time()
          par_time[r] <- timed(function() run_job(job, k, construction, mode))
          used <- proc.time() - before
          main_cpu[r] <- (used[["user.self"]] + used[["sys.self"]]) / par_time[r]
          future::plan(future::sequential)
        }
        rows[[length(rows) + 1]] <- data.frame(job = name, mode = mode,
          construction = construction, k = k, seconds_k1 = round(geo_mean(seq_time), 2),
          speedup = round(geo_mean(seq_time / par_time), 2), target = sprintf(">= %.2f", 0.85 * k),
          main_cpu = round(mean(main_cpu), 3))
        # Each row as it comes: the whole table takes a while.
        message(paste(format(rows[[length(rows)]]), collapse = " | "))
      }
    }
  }
  cat("\n## speed-up on k workers (multisession)\n\n")
  md_table(do.call(rbind, rows))
}

if ("pieces" %in% tables) {
  rows <- list()
  for (k in speedup_ks) {
    for (name in intersect(names(jobs), c("curvecat", "swapcat"))) for (mode in c("array", "statistic")) {
      job <- jobs[[name]]
      seq_time <- par_time <- numeric(rounds)
      for (r in seq_len(rounds)) {
        # Alternated: the side that runs first in a round changes every round.
        for (side in if (r %% 2 == 1) c("seq", "par") else c("par", "seq")) {
          if (side == "seq") {
            future::plan(future::sequential)
            seq_time[r] <- timed(function() run_job(job, k, "forward", mode))
          } else {
            start_workers(k)
            par_time[r] <- timed(function() run_job(job, k, "forward", mode))
            future::plan(future::sequential)
          }
        }
      }
      rows[[length(rows) + 1]] <- data.frame(job = name, mode = mode, k = k,
        seconds_seq = round(geo_mean(seq_time), 2), seconds_k = round(geo_mean(par_time), 2),
        efficiency = round(geo_mean(seq_time / (k * par_time)), 3), target = ">= 0.95")
      message(paste(format(rows[[length(rows)]]), collapse = " | "))
    }
  }
  cat("\n## the pieces' own cost: chains = k sequential over k x chains = k on k workers\n\n")
  md_table(do.call(rbind, rows))
}

if ("memory" %in% tables) {
  size_cells <- if (quick) 2^25 else 2^28  # 128 MB or 1 GB of integers
  rows <- list()
  for (k in ks) {
    res <- callr::r(function(k, size_cells) {
      suppressPackageStartupMessages(library(morvane))
      hwm <- function(pid) {
        s <- readLines(sprintf("/proc/%d/status", pid))
        as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^(VmHWM|VmRSS):", s, value = TRUE))) * 1024
      }
      x <- matrix(rep_len(0:1, 200 * 200), 200)
      nsim <- as.integer(size_cells / length(x))
      future::plan(future::multisession, workers = k)
      workers <- if (k > 1) {
        unique(unlist(lapply(seq_len(2 * k), function(i) {
          future::value(future::future({
            suppressPackageStartupMessages(library(morvane))
            Sys.getpid()
          }))
        })))
      } else integer()
      idle <- c(main = hwm(Sys.getpid())[2], vapply(workers, function(p) hwm(p)[2], 0))
      invisible(gc(reset = TRUE))
      m <- null_matrices(x, nsim, "curvecat", burnin = 0, thin = 10, chains = k, progress = FALSE)
      peak <- c(main = hwm(Sys.getpid())[1], vapply(workers, function(p) hwm(p)[1], 0))
      c(result = as.numeric(object.size(m)), above = sum(peak - idle))
    }, args = list(k = k, size_cells = size_cells))
    rows[[length(rows) + 1]] <- data.frame(k = k, result_mb = round(res[["result"]] / 2^20),
      above_idle_mb = round(res[["above"]] / 2^20),
      ratio = round(res[["above"]] / res[["result"]], 2), target = "<= 1.25")
  }
  cat("\n## memory of array mode (curvecat, chains = k, multisession)\n\n")
  md_table(do.call(rbind, rows))
}
