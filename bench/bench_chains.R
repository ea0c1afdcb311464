# Chains as a user runs them: null_matrices() against vegan, what a call of a
# routine costs before it makes a single step, and the memory a run holds.
#
# Run from the repository root, after installing the package (R CMD INSTALL .):
#
#   Rscript bench/bench_chains.R [TABLE ...] [--quick] [--rounds=N] [--stat=rows|adjacent]
#                                [--input=integer|double]
#
# TABLE is any of arrays, stats, fixed, memory, overhead, or all (the default).
# --quick runs every table with fewer rounds (two for the chain tables), to check
# that it runs or to get a rough figure; --rounds=N sets the rounds of the arrays
# and stats tables (rounded up to an even number, and at least 6 unless --quick;
# 6 by default); --input=double gives those two tables the same matrices stored as
# doubles. Every table prints as a markdown table, the progress
# of the long tables goes to stderr.
#
# Tables and their targets (printed next to the figures, never asserted):
#   arrays    null_matrices(b, nsim, algorithm, burnin = 0, thin = t, progress = FALSE) against
#             simulate(vegan::nullmodel(b, method), nsim, thin = t) on binary
#             integer matrices of fill 0.3, 50, 200 and 1000 square, thin 100, 1000
#             and 10000, for swapcat / "tswap" (one attempt per step), tswapcat /
#             "swap" (one successful swap per step) and curvecat / "curveball" (one
#             row trade per step). nsim is 999, and 99, 49 and 19 in the long cells
#             (see `cells` below). Ratio morvane / vegan; target at most 1.0 in
#             every cell, aim 0.7. vegan has no peer for categories, so the rows
#             of a 1000 x 1000 matrix of 10 categories (thin 1000 and 10000, nsim
#             as in the binary 1000 x 1000 cells) give null_matrices()'s time per
#             sample in copies of the matrix: over the time of `x[] <- x` on the
#             same input in the same rounds, timed as in the fixed table.
#   stats     The same cells with a statistic: null_matrices(..., statistic = f)
#             against vegan::oecosimu(b, f, method, nsimul = nsim, thin = t,
#             parallel = 1). oecosimu counts the thin of "tswap" in expected
#             successful swaps (it multiplies thin by the number of row and column
#             pairs over the number of checkerboards of b), so it is given
#             t / that factor, which makes it take the same t attempts per sample
#             as swapcat. f is a cheap statistic, by default the agreement of the
#             first two rows, sum(m[1, ] == m[2, ]); --stat=adjacent uses the
#             agreement of every pair of adjacent rows, sum(m[-1, ] == m[-nrow(m), ]),
#             which costs about two copies of the matrix per call. The column
#             "f alone" is nsim calls of f on b over oecosimu's time, the share
#             that neither side can avoid. Target at most 0.3 in every cell.
#   fixed     The per-call cost of each routine at n_iter = 1 on a 1000 x 1000
#             matrix of 10 categories and on a binary one (fill 0.3), through the
#             bare .Call of its registered routine and through the exported
#             function (integer input, and the same values as doubles), in
#             multiples of the time of `x[] <- x` on the same input measured in
#             the same rounds (timed as `y <- x; y[] <- x`, the duplicate that the
#             shared value forces plus the filling). Targets: swapcat and tswapcat
#             at most 0.6 copies, curvecat at most 1.0 on binary and 1.5 on 10
#             categories. One iteration of c0cat and r0cat shuffles every column
#             (row), so their figure is a full run, not a fixed cost.
#   memory    Peak memory of null_matrices() in array mode with chains = 1 and
#             chains = 2 under future::plan(future::sequential), each in a fresh R
#             process (callr): the peak of R's vector heap over its level before
#             the call (gc(reset = TRUE), then gc()'s "max used" of Vcells) and the
#             process's peak resident size, next to the size of the result. Integer
#             and double input with a result of 381 MB each.
#   overhead  In a fresh R process (callr) that holds only morvane, the cost of
#             taking many samples from one chain: null_matrices() draws
#             999 samples of a 200 x 200 matrix of 5 categories, 1000 steps apart,
#             against a single call of the routine making the same 999 000 steps
#             with no samples taken (target for the ratio: at most 1.3), and against
#             999 bare calls of thin steps each, which is what the routine's own
#             per-call cost allows any chain sampler, and next to the time of
#             writing a vector of the result's size once (integer(n), zero-filled:
#             the first touch of fresh pages, which the samples cannot avoid). A
#             sample's cost beyond the steps (999 samples at thin = 1 less one
#             sample after 999 steps, over 999), in copies of the matrix
#             (`y <- x; y[] <- x`; target at most 1.2) and in fresh pages of a
#             sample's size written (that write over nsim).
#
# Method: the contenders of one cell run interleaved in the same process over an
# even number of rounds, every round running each once, in forward order in odd
# rounds and reverse order in even ones, each from the same seed and after a
# collection (the fixed table: one collection per round and a fresh random order,
# reversed in the next round, see time_interleaved()). The contender that runs
# first in a round takes much longer, so each runs first in half the rounds.
# Ratios are taken within a round, from calls made moments apart, and their
# geometric mean over rounds is reported (geo_mean(); times too, so that the
# times shown divide to the ratio). This machine is shared, so single calls vary.
# `all` takes about 15 minutes, two thirds of it in the arrays and stats tables.

args <- commandArgs(trailingOnly = TRUE)
flags <- grepl("^--", args)
tables_all <- c("arrays", "stats", "fixed", "memory", "overhead")
tables <- if (any(!flags)) args[!flags] else "all"
if (!all(tables %in% c(tables_all, "all"))) {
  stop("tables must be among ", paste(c(tables_all, "all"), collapse = ", "),
       ", not ", paste(setdiff(tables, c(tables_all, "all")), collapse = ", "))
}
if ("all" %in% tables) tables <- tables_all
flag_value <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[length(hit)]) else default
}
known_flags <- "^--(quick|rounds=[0-9]+|stat=(rows|adjacent)|input=(integer|double))$"
if (!all(grepl(known_flags, args[flags]))) {
  stop("unknown option ", paste(args[flags][!grepl(known_flags, args[flags])], collapse = " "))
}
quick <- "--quick" %in% args
source("bench/common.R")
chain_rounds <- even_rounds(flag_value("rounds", if (quick) 2L else 6L))
if (!quick) chain_rounds <- max(chain_rounds, 6L)
stat_kind <- flag_value("stat", "rows")
input_kind <- flag_value("input", "integer")

if (!requireNamespace("morvane", quietly = TRUE)) {
  stop("morvane is not installed: run R CMD INSTALL . from the repository root first")
}
for (pkg in c("vegan", "future", "future.apply", "callr")) {
  if (!requireNamespace(pkg, quietly = TRUE)) stop("this benchmark needs the package ", pkg)
}
suppressPackageStartupMessages({
  invisible(loadNamespace("vegan"))
  invisible(loadNamespace("morvane"))
})
library(morvane)
RNGkind("Mersenne-Twister", "Inversion", "Rejection")

# The pairs compared, morvane's algorithm and vegan's method making the same kind
# of step.
pairs <- data.frame(
  algorithm = c("swapcat", "tswapcat", "curvecat"),
  method = c("tswap", "swap", "curveball"),
  stringsAsFactors = FALSE
)

# The cells: size, thin and nsim. nsim is 999 where a run takes a few seconds at
# most and fewer where the matrix is large or the chain long, so that every cell
# runs in seconds.
cells <- data.frame(
  size = c(50, 200, 200, 200, 1000, 1000),
  thin = c(100, 100, 1000, 10000, 1000, 10000),
  nsim = c(999, 999, 999, 99, 49, 19)
)
# The arrays table's cells on a matrix of 10 categories, where vegan has no peer:
# the binary 1000 x 1000 cells' thins and nsim.
cat_cells <- cells[cells$size == 1000, ]

# ---------------------------------------------------------------------------------
# arrays and stats

# The factor by which oecosimu() multiplies the thin of "tswap", computed as
# oecosimu() computes it.
tswap_thin_factor <- function(b) {
  checkerboards <- sum(vegan::designdist(b, "(J-A)*(J-B)", "binary"))
  nr <- nrow(b)
  nc <- ncol(b)
  nc * (nc - 1) * nr * (nr - 1) / 4 / checkerboards
}

statistic_of <- function(kind) {
  switch(kind,
    rows = function(m) sum(m[1L, ] == m[2L, ]),
    adjacent = function(m) sum(m[-1L, ] == m[-nrow(m), ])
  )
}

bench_cells <- function(mode, rounds) {
  f <- statistic_of(stat_kind)
  wide <- cells[, c("size", "thin", "nsim")]
  wide$size <- sprintf("%d x %d", wide$size, wide$size)
  long <- list()
  for (i in seq_len(nrow(cells))) {
    size <- cells$size[i]
    thin <- cells$thin[i]
    nsim <- cells$nsim[i]
    b <- bin_matrix(size)
    storage.mode(b) <- input_kind
    for (j in seq_len(nrow(pairs))) {
      algorithm <- pairs$algorithm[j]
      method <- pairs$method[j]
      if (mode == "arrays") {
        fns <- list(
          morvane = function() null_matrices(b, nsim, algorithm, burnin = 0, thin = thin, progress = FALSE),
          vegan = function() simulate(vegan::nullmodel(b, method), nsim, thin = thin)
        )
      } else {
        v_thin <- thin
        if (method == "tswap") {
          v_thin <- thin / tswap_thin_factor(b)
          stopifnot(round(v_thin * tswap_thin_factor(b)) == thin)
        }
        fns <- list(
          morvane = function() {
            null_matrices(b, nsim, algorithm, burnin = 0, thin = thin, statistic = f,
                          progress = FALSE)
          },
          vegan = function() {
            vegan::oecosimu(b, f, method, nsimul = nsim, thin = v_thin, parallel = 1)
          },
          f_alone = function() for (k in seq_len(nsim)) f(b)
        )
      }
      t <- time_interleaved(fns, rounds)
      ratio <- geo_mean(t[, "morvane"] / t[, "vegan"])
      wide[i, paste0(algorithm, " / \"", method, "\"")] <- f2(ratio)
      row <- data.frame(
        size = sprintf("%d x %d", size, size), thin = thin, nsim = nsim,
        pair = sprintf("%s / \"%s\"", algorithm, method),
        morvane = fmt_time(t[, "morvane"] / nsim),
        vegan = fmt_time(t[, "vegan"] / nsim),
        ratio = f2(ratio),
        stringsAsFactors = FALSE, check.names = FALSE
      )
      if (mode == "stats") row[["f alone / oecosimu"]] <- f2(geo_mean(t[, "f_alone"] / t[, "vegan"]))
      long[[length(long) + 1]] <- row
      message(sprintf("  %s %s, %d x %d, thin %d: %s", mode, row$pair, size, size, thin, row$ratio))
    }
  }
  if (mode == "arrays") {
    res <- bench_cat_cells(rounds)
    wide <- rbind(wide, setNames(res$wide, names(wide)))
    long <- c(long, res$long)
  }
  list(wide = wide, long = do.call(rbind, long))
}

# The arrays table's rows on 10 categories: null_matrices()'s time per sample over
# that of one copy of the matrix, `y <- x; y[] <- x` as in the fixed table (the
# duplicate that the shared value forces plus the filling), in the same rounds.
bench_cat_cells <- function(rounds) {
  wide <- cat_cells[, c("size", "thin", "nsim")]
  wide$size <- sprintf("%d x %d, 10 categories", wide$size, wide$size)
  long <- list()
  for (i in seq_len(nrow(cat_cells))) {
    size <- cat_cells$size[i]
    thin <- cat_cells$thin[i]
    nsim <- cat_cells$nsim[i]
    x <- cat_matrix(size)
    storage.mode(x) <- input_kind
    for (algorithm in pairs$algorithm) {
      fns <- list(
        morvane = function() null_matrices(x, nsim, algorithm, burnin = 0, thin = thin, progress = FALSE),
        copy = function() { y <- x; y[] <- x; y }
      )
      t <- time_interleaved(fns, rounds)
      copies <- geo_mean(t[, "morvane"] / nsim / t[, "copy"])
      wide[i, algorithm] <- sprintf("%s copies", f2(copies))
      long[[length(long) + 1]] <- data.frame(
        size = sprintf("%d x %d, 10 categories", size, size), thin = thin, nsim = nsim,
        pair = sprintf("%s / copy", algorithm),
        morvane = fmt_time(t[, "morvane"] / nsim),
        vegan = sprintf("(copy %s)", fmt_time(t[, "copy"])),
        ratio = sprintf("%s copies", f2(copies)),
        stringsAsFactors = FALSE, check.names = FALSE
      )
      message(sprintf("  arrays %s, %d x %d 10 categories, thin %d: %s copies",
                      algorithm, size, size, thin, f2(copies)))
    }
  }
  list(wide = wide, long = long)
}

report_cells <- function(mode, res, rounds, seconds) {
  if (mode == "arrays") {
    line("\n### Array mode: null_matrices() / simulate(vegan::nullmodel())\n")
    line("Binary %s matrices, fill 0.3; geometric mean over %d interleaved rounds (order", input_kind, rounds)
    line("alternated) of the ratio of whole-run times. Target: every cell at most 1.0 (aim 0.7).")
    line("The rows on 10 categories, where vegan has no peer: time per sample in copies of")
    line("the matrix (`y <- x; y[] <- x` on the same %s input, in the same rounds).\n", input_kind)
  } else {
    line("\n### Statistic mode: null_matrices(statistic = f) / vegan::oecosimu()\n")
    line("Binary %s matrices, fill 0.3; f = %s; same null model, nsim and thin (oecosimu's",
         input_kind, deparse(body(statistic_of(stat_kind))))
    line("\"tswap\" thin scaled to the same attempts). Geometric mean over %d interleaved", rounds)
    line("rounds (order alternated). Target: every cell at most 0.3.\n")
  }
  md_table(res$wide)
  line("Per sample (geometric mean of the whole-run times / nsim):\n")
  md_table(res$long)
  line("(%s table: %.0f s)\n", mode, seconds)
}

# ---------------------------------------------------------------------------------
# fixed

bench_fixed <- function(rounds) {
  inputs <- list("10 categories" = cat_matrix(1000), binary = bin_matrix(1000))
  algorithms <- c("swapcat", "tswapcat", "curvecat", "c0cat", "r0cat")
  exported <- list(
    swapcat = function(x) swapcat(x, n_iter = 1),
    tswapcat = function(x) tswapcat(x, n_iter = 1),
    curvecat = function(x) curvecat(x, n_iter = 1),
    c0cat = function(x) c0cat(x, n_iter = 1),
    r0cat = function(x) r0cat(x, n_iter = 1)
  )
  target <- function(algorithm, input) {
    switch(algorithm,
      swapcat = , tswapcat = "<= 0.6",
      curvecat = if (input == "binary") "<= 1.0" else "<= 1.5",
      "(full shuffle)"
    )
  }
  rows <- list()
  copies <- list()
  for (input in names(inputs)) {
    x <- inputs[[input]]
    xd <- x + 0
    fns <- list(
      copy = function() { y <- x; y[] <- x; y },
      copy_double = function() { y <- xd; y[] <- xd; y }
    )
    for (a in algorithms) {
      local({
        alg <- a
        fns[[paste0(alg, "_bare")]] <<- function() step_routine(alg, x, 1L)
        fns[[paste0(alg, "_exported")]] <<- function() exported[[alg]](x)
        fns[[paste0(alg, "_double")]] <<- function() exported[[alg]](xd)
      })
    }
    t <- time_interleaved(fns, rounds, gc_each = FALSE, shuffle = TRUE)
    rel <- function(col, ref) geo_mean(t[, col] / t[, ref])
    copies[[input]] <- c(geo_mean(t[, "copy"]), geo_mean(t[, "copy_double"]))
    for (a in algorithms) {
      rows[[length(rows) + 1]] <- data.frame(
        routine = a, input = input,
        ".Call" = f2(rel(paste0(a, "_bare"), "copy")),
        "exported" = f2(rel(paste0(a, "_exported"), "copy")),
        "exported, double input" = f2(rel(paste0(a, "_double"), "copy_double")),
        target = target(a, input),
        ".Call time" = fmt_time(t[, paste0(a, "_bare")]),
        "exported time" = fmt_time(t[, paste0(a, "_exported")]),
        stringsAsFactors = FALSE, check.names = FALSE
      )
    }
  }
  line("\n### Fixed cost per call at n_iter = 1, 1000 x 1000, in copies of the matrix\n")
  line("Copies: geometric mean over %d interleaved rounds of the call's time over that of `x[] <- x`",
       even_rounds(rounds))
  line("on the same input in the same round (double input: over the copy of the double matrix).")
  line("One copy took %s (integer) and %s (double) on 10 categories, %s and %s on binary.\n",
       fmt_time(copies[[1]][1]), fmt_time(copies[[1]][2]), fmt_time(copies[[2]][1]),
       fmt_time(copies[[2]][2]))
  md_table(do.call(rbind, rows))
}

# ---------------------------------------------------------------------------------
# memory

# Run in a fresh R process, so that one measurement's heap does not carry into
# the next.
memory_probe <- function(kind, chains, n, m, nsim, algorithm, thin) {
  suppressPackageStartupMessages(library(morvane))
  invisible(loadNamespace("future.apply"))
  future::plan(future::sequential)
  set.seed(2)
  x <- matrix(rbinom(n * m, 1, 0.3), n, m)
  storage.mode(x) <- kind
  status_mb <- function(field) {
    s <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    if (!length(s)) return(NA_real_)
    as.numeric(gsub("[^0-9]", "", s)) / 1024
  }
  # Resets the process's peak resident size to its current size (Linux).
  reset_hwm <- tryCatch({ writeLines("5", "/proc/self/clear_refs"); TRUE },
                        error = function(e) FALSE, warning = function(w) FALSE)
  rss0 <- status_mb("VmRSS")
  invisible(gc(reset = TRUE))
  used0 <- gc()["Vcells", "used"]
  t0 <- Sys.time()
  res <- null_matrices(x, nsim, algorithm, burnin = 0, thin = thin, chains = chains,
                       progress = FALSE)
  elapsed <- as.numeric(Sys.time() - t0, units = "secs")
  peak <- gc()["Vcells", "max used"]
  list(
    result = as.numeric(object.size(res)) / 2^20,
    heap_peak = (peak - used0) * 8 / 2^20,
    rss0 = rss0,
    hwm = if (reset_hwm) status_mb("VmHWM") else NA_real_,
    elapsed = elapsed
  )
}

bench_memory <- function() {
  setup <- list(
    list(kind = "integer", n = 1000, m = 1000, nsim = 100),
    list(kind = "double", n = 1000, m = 500, nsim = 100)
  )
  algorithm <- "swapcat"
  thin <- 100
  rows <- list()
  for (s in setup) {
    for (chains in 1:2) {
      r <- callr::r(memory_probe, args = list(
        kind = s$kind, chains = chains, n = s$n, m = s$m, nsim = s$nsim,
        algorithm = algorithm, thin = thin
      ))
      rows[[length(rows) + 1]] <- data.frame(
        input = sprintf("%s %d x %d", s$kind, s$n, s$m), nsim = s$nsim, chains = chains,
        "result MB" = sprintf("%.0f", r$result),
        "R heap peak over start, MB" = sprintf("%.0f", r$heap_peak),
        "peak / result" = f2(r$heap_peak / r$result),
        "process peak RSS, MB (at start)" = sprintf("%.0f (%.0f)", r$hwm, r$rss0),
        time = sprintf("%.1f s", r$elapsed),
        stringsAsFactors = FALSE, check.names = FALSE
      )
    }
  }
  line("\n### Peak memory of null_matrices(), array mode, future::plan(future::sequential)\n")
  line("%s, thin = %d; each row in a fresh R process. R heap: Vcells \"max used\" after", algorithm, thin)
  line("gc(reset = TRUE), less the cells in use at the start, times 8 bytes; it counts garbage")
  line("not yet collected, as the process's resident size does.\n")
  md_table(do.call(rbind, rows))
}

# ---------------------------------------------------------------------------------
# overhead

# The overhead table's timings, in a fresh R process that holds only morvane: the
# 160 MB results make R collect its garbage, and with vegan loaded a full
# collection costs about 0.2 s (see bench/common.R), which would hit whichever
# contender allocates when the collector's trigger is reached.
overhead_probe <- function(algorithm, rounds, nsim, thin) {
  source("bench/common.R")
  suppressPackageStartupMessages(library(morvane))
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  x <- cat_matrix(200, 200, 5L)
  fns <- list(
    one_call = function() step_routine(algorithm, x, nsim * thin),
    calls = function() {
      cur <- x
      for (k in seq_len(nsim)) cur <- step_routine(algorithm, cur, thin)
      cur
    },
    chain = function() null_matrices(x, nsim, algorithm, burnin = 0, thin = thin, progress = FALSE),
    # Writing the result's pages once (a zero-filled vector of its size): the
    # first touch of fresh memory, which no chain that returns its samples avoids.
    write = function() integer(nsim * length(x)),
    # A sample's own cost, with next to no steps around it: nsim samples one step
    # apart, and one sample after as many steps.
    samples = function() null_matrices(x, nsim, algorithm, burnin = 0, thin = 1, progress = FALSE),
    steps = function() null_matrices(x, 1, algorithm, burnin = 0, thin = nsim, progress = FALSE),
    # One copy of the matrix, as the fixed table times it.
    copy = function() { y <- x; y[] <- x; y }
  )
  time_interleaved(fns, rounds)
}

bench_overhead <- function(rounds) {
  nsim <- 999L
  thin <- 1000L
  rows <- list()
  for (algorithm in c("swapcat", "tswapcat", "curvecat")) {
    t <- callr::r(overhead_probe, args = list(algorithm = algorithm, rounds = rounds,
                                              nsim = nsim, thin = thin))
    beyond <- (geo_mean(t[, "samples"]) - geo_mean(t[, "steps"])) / nsim
    rows[[length(rows) + 1]] <- data.frame(
      algorithm = algorithm,
      "one call (s)" = sprintf("%.3f", geo_mean(t[, "one_call"])),
      "999 calls (s)" = sprintf("%.3f", geo_mean(t[, "calls"])),
      "null_matrices (s)" = sprintf("%.3f", geo_mean(t[, "chain"])),
      "null_matrices / one call" = f2(geo_mean(t[, "chain"] / t[, "one_call"])),
      "999 calls / one call" = f2(geo_mean(t[, "calls"] / t[, "one_call"])),
      "result written once (s)" = sprintf("%.3f", geo_mean(t[, "write"])),
      "(null_matrices - written once) / one call" =
        f2((geo_mean(t[, "chain"]) - geo_mean(t[, "write"])) / geo_mean(t[, "one_call"])),
      "per sample beyond the steps, in copies" = f2(beyond / geo_mean(t[, "copy"])),
      "in fresh pages written" = f2(beyond / (geo_mean(t[, "write"]) / nsim)),
      stringsAsFactors = FALSE, check.names = FALSE
    )
  }
  line("\n### Per-sample overhead of one chain\n")
  line("%d samples of a 200 x 200 matrix of 5 categories, thin = %d, against one call making", nsim, thin)
  line("the same %d steps; geometric mean over %d interleaved rounds, in a fresh R process", nsim * thin,
       even_rounds(rounds))
  line("holding only morvane (where vegan is loaded, a collection the result triggers adds")
  line("about 0.2 s to any contender). Target for null_matrices / one call: at most 1.3.")
  line("\"result written once\" is a zero-filled vector of the result's size: the first touch")
  line("of its fresh pages, which a chain's samples pay too.")
  line("A sample's cost beyond the steps is %d samples at thin = 1 less one sample after %d", nsim, nsim)
  line("steps, over %d, in copies of the matrix (`y <- x; y[] <- x`; target at most 1.2) and", nsim)
  line("in fresh pages of a sample's size written (the write once over %d).\n", nsim)
  md_table(do.call(rbind, rows))
}

# ---------------------------------------------------------------------------------

t_start <- now()
line("## bench/bench_chains.R: %s%s", paste(tables, collapse = ", "), if (quick) " (quick)" else "")
line("\nmorvane %s from %s; vegan %s; %s; %s; %s\n",
     packageVersion("morvane"), dirname(find.package("morvane")), packageVersion("vegan"),
     R.version.string, format(Sys.time(), "%Y-%m-%d %H:%M"), Sys.info()[["nodename"]])
for (mode in intersect(c("arrays", "stats"), tables)) {
  t0 <- now()
  res <- bench_cells(mode, chain_rounds)
  report_cells(mode, res, chain_rounds, now() - t0)
}
if ("fixed" %in% tables) {
  t0 <- now()
  bench_fixed(if (quick) 6L else 22L)
  line("(fixed table: %.0f s)\n", now() - t0)
}
if ("memory" %in% tables) {
  t0 <- now()
  bench_memory()
  line("(memory table: %.0f s)\n", now() - t0)
}
if ("overhead" %in% tables) {
  t0 <- now()
  bench_overhead(if (quick) 2L else 6L)
  line("(overhead table: %.0f s)\n", now() - t0)
}
line("total %.0f s", now() - t_start)
