# Speed of morvane's routines against vegan and against the cost of their own draws.
#
# Run from the repository root, after installing the package (R CMD INSTALL .):
#
#   Rscript bench/bench.R [c0r0 | swap | curve | restrict | all]      (default: all)
#
# Sections:
#   c0r0   c0cat and r0cat on a 1000 x 1000 matrix of 10 categories, against a floor
#          loop making the same ncol * (nrow - 1) (resp. nrow * (ncol - 1)) draws and
#          against apply(x, 2, sample) / t(apply(x, 1, sample)).
#   swap   swapcat per attempt against vegan's "tswap" (trial swap, one attempt per
#          step), tswapcat per iteration against vegan's "swap" (retries until a swap
#          succeeds), both per attempt against a floor of four uniform draws; binary
#          and 10-category 200 x 200 matrices.
#   curve  curvecat row trades ("vertical") against vegan's "curveball", which also
#          trades rows, on a binary 1000 x 1000 matrix; and on a 10-category
#          1000 x 1000 matrix against a floor making as many draws as the trades.
#   restrict  restricted steps (5% of the cells fixed, rows in 4 strata, columns in
#          2) per step against the unrestricted steps of the same algorithm on the
#          same matrix, through the exported functions: swapcat per attempt (200 x
#          200 binary), curvecat per row trade and c0cat per call (1000 x 1000, 10
#          categories).
#   Every swap and curve matrix also times one sample of the chain engine making
#   the same steps (null_matrices(x, 1, burnin = 0, thin = n)): a single call's
#   step must cost at most 1.2 times the chain's.
#
# Method:
# - Contenders of one benchmark run interleaved in the same process over an even
#   number of rounds: every round runs each of them once, in forward order in odd
#   rounds and reverse order in even ones, so each runs first (which costs more) in
#   half the rounds. Ratios and per-step times are computed within each round, from
#   calls made moments apart, and their geometric mean over rounds is reported
#   (geo_mean() of bench/common.R); this machine is shared, so single calls vary. Every timed call starts from the same seed, so a routine
#   does the same work in every round.
# - The floors are compiled loops (Rcpp::cppFunction, here only, never in the
#   package) that do nothing but call Rf_runif, with the arguments the routine uses,
#   as many times as the routine does; their time is what R's draws alone cost.
#   Under Mersenne-Twister the routines make their uniforms themselves, as chains
#   do, so a row "/ floor" now compares with R's draws, not with the routine's own
#   (those cost less); the rows "/ chain's step" hold the routines to the engine.
# - Once-per-call costs (encoding the matrix, decoding the result, vegan's copies)
#   are removed for the per-step figures by also timing a one-step call of every
#   contender and taking (T(n) - T(1)) / (n - 1).
# - Draw counts are exact: R's Mersenne-Twister refills its 624-word state once per
#   624 draws and .Random.seed[2] tells how far into the current block it is, so
#   after set.seed() a run of D draws leaves the state of ceiling(D / 624) refills
#   at position D - 624 * (ceiling(D / 624) - 1). count_draws() finds the number of
#   refills by stepping a copy of the generator in blocks of 624 draws until the
#   state words match, then reads off D. It is checked on swapcat (4 draws per
#   iteration) and c0cat (nrow - 1 per column) before use. It gives tswapcat's
#   number of attempts (4 draws each) and curvecat's number of draws
#   (2 + sum over groups of (k - 1) per trade) without instrumenting anything.

args <- commandArgs(trailingOnly = TRUE)
section <- if (length(args)) args[1] else "all"
if (!section %in% c("c0r0", "swap", "curve", "restrict", "all")) {
  stop("argument must be one of c0r0, swap, curve, restrict, all")
}

# ---------------------------------------------------------------------------------
# Set-up: vegan is a peer used only here, not a dependency of the package.

if (!requireNamespace("vegan", quietly = TRUE)) {
  stop("vegan is not installed: bash tools/setup.sh installs it")
}
if (!requireNamespace("morvane", quietly = TRUE)) {
  stop("morvane is not installed: run R CMD INSTALL . from the repository root first")
}
invisible(loadNamespace("vegan"))
invisible(loadNamespace("morvane"))
RNGkind("Mersenne-Twister", "Inversion", "Rejection")

cat(sprintf("morvane %s from %s; vegan %s; %s\n", packageVersion("morvane"),
            dirname(find.package("morvane")), packageVersion("vegan"), R.version.string))

# Floors: nothing but the draws. Pairs are drawn as the uniform pair draw does,
# runif(0, n) then runif(0, n - 1); the shuffles draw runif(0, 1).
Rcpp::cppFunction('
double runif_floor(double n_unit, double n_row_pairs, int nrow, double n_col_pairs,
                   int ncol) {
  Rcpp::RNGScope scope;
  double s = 0.0;
  const double n_pairs = n_row_pairs > n_col_pairs ? n_row_pairs : n_col_pairs;
  for (double i = 0; i < n_pairs; ++i) {
    if (i < n_row_pairs) {
      s += Rf_runif(0.0, nrow);
      s += Rf_runif(0.0, nrow - 1);
    }
    if (i < n_col_pairs) {
      s += Rf_runif(0.0, ncol);
      s += Rf_runif(0.0, ncol - 1);
    }
  }
  for (double i = 0; i < n_unit; ++i) s += Rf_runif(0.0, 1.0);
  return s;
}')

# ---------------------------------------------------------------------------------
# Helpers

source("bench/common.R")

# Exact number of uniforms drawn by `expr` from set.seed(BENCH_SEED) (see the header).
count_draws <- function(expr_fn) {
  set.seed(BENCH_SEED)
  seed0 <- .Random.seed
  stopifnot(seed0[2] == 624L)
  invisible(expr_fn())
  seed1 <- .Random.seed
  target <- seed1[3:626]
  assign(".Random.seed", seed0, envir = globalenv())
  refills <- 0
  while (!identical(.Random.seed[3:626], target)) {
    runif(624)
    refills <- refills + 1
    if (refills > 1e7) stop("count_draws: no match")
  }
  if (refills == 0) return(0)
  624 * (refills - 1) + seed1[2]
}

c0cat <- function(x) step_routine("c0cat", x, 1L)
r0cat <- function(x) step_routine("r0cat", x, 1L)
swapcat <- function(x, n) step_routine("swapcat", x, n)
tswapcat <- function(x, n) step_routine("tswapcat", x, n)
curvecat <- function(x, n) step_routine("curvecat", x, n)
curvecat_index <- function(x, n) step_routine("curvecat", x, n, output = "index")
# The same steps as one sample of the chain engine: a single call must cost per
# step what a chain's step costs.
chain_of <- function(x, algorithm, n) {
  suppressWarnings(morvane::null_matrices(x, 1, algorithm, burnin = 0, thin = n))
}
# vegan's own calls, as make.commsim() defines "tswap", "swap" and "curveball":
# .Call(do_swap, x, nsim, thin, method) returns nsim matrices, each `thin` steps
# after the previous; "trialswap" steps are single attempts, "swap" steps are
# successful swaps; do_curveball(x, nsim, thin) makes `thin` row trades.
do_swap <- get("do_swap", asNamespace("vegan"))
do_curveball <- get("do_curveball", asNamespace("vegan"))
vegan_tswap <- function(x, n) .Call(do_swap, x, 1L, as.integer(n), "trialswap")
vegan_swap <- function(x, n) .Call(do_swap, x, 1L, as.integer(n), "swap")
vegan_curveball <- function(x, n) .Call(do_curveball, x, 1L, as.integer(n))

results <- data.frame(benchmark = character(), measure = character(), ratio = numeric(),
                      target = character(), ok = character(), stringsAsFactors = FALSE)
# `ratio` and the times given to fmt_time() may be per-round vectors: their geometric
# mean is kept.
add_result <- function(benchmark, measure, ratio, limit = NA) {
  ratio <- geo_mean(ratio)
  ok <- if (is.na(limit)) "" else if (ratio <= limit) "yes" else "NO"
  target <- if (is.na(limit)) "" else sprintf("<= %.2g", limit)
  results[nrow(results) + 1, ] <<- list(benchmark, measure, ratio, target, ok)
}
# ---------------------------------------------------------------------------------
# Checks of the draw counter against routines whose draw count is fixed.

check_counter <- function() {
  x <- cat_matrix(50, 30)
  d_swap <- count_draws(function() swapcat(x, 5000))
  d_c0 <- count_draws(function() c0cat(x))
  d_r0 <- count_draws(function() r0cat(x))
  d_none <- count_draws(function() NULL)
  ok <- d_swap == 4 * 5000 && d_c0 == 30 * 49 && d_r0 == 50 * 29 && d_none == 0
  line("draw counter check: swapcat %g (4 x 5000), c0cat %g (30 x 49), r0cat %g (50 x 29): %s",
       d_swap, d_c0, d_r0, if (ok) "ok" else "FAILED")
  if (!ok) stop("draw counter does not reproduce known draw counts")
}

# ---------------------------------------------------------------------------------
# c0cat / r0cat

bench_c0r0 <- function(rounds = 16) {
  x <- cat_matrix(1000, 1000)
  nr <- nrow(x); nc <- ncol(x)
  fns <- list(
    c0cat = function() c0cat(x),
    c0cat_floor = function() runif_floor(nc * (nr - 1), 0, 2L, 0, 2L),
    apply_col = function() apply(x, 2, sample),
    r0cat = function() r0cat(x),
    r0cat_floor = function() runif_floor(nr * (nc - 1), 0, 2L, 0, 2L),
    apply_row = function() t(apply(x, 1, sample)),
    c0cat_index = function() step_routine("c0cat", x, 1L, output = "index"),
    r0cat_index = function() step_routine("r0cat", x, 1L, output = "index")
  )
  t <- as.data.frame(time_interleaved(fns, rounds))
  line("\n[c0r0] 1000 x 1000, 10 categories; geometric mean of %d rounds per call", rounds)
  for (nm in names(t)) line("  %-12s %s", nm, fmt_time(t[[nm]]))
  add_result("c0cat 1000x1000", "c0cat / floor", t[["c0cat"]] / t[["c0cat_floor"]], 2)
  add_result("c0cat 1000x1000", "c0cat / apply(x, 2, sample)", t[["c0cat"]] / t[["apply_col"]])
  add_result("c0cat 1000x1000", "c0cat index form / floor", t[["c0cat_index"]] / t[["c0cat_floor"]])
  add_result("r0cat 1000x1000", "r0cat / floor", t[["r0cat"]] / t[["r0cat_floor"]], 2)
  add_result("r0cat 1000x1000", "r0cat / t(apply(x, 1, sample))", t[["r0cat"]] / t[["apply_row"]])
  add_result("r0cat 1000x1000", "r0cat index form / floor", t[["r0cat_index"]] / t[["r0cat_floor"]])
}

# ---------------------------------------------------------------------------------
# swapcat / tswapcat

bench_swap <- function(rounds = 22) {
  xb <- bin_matrix(200, 200)
  xc <- cat_matrix(200, 200)
  n_sw <- 2e5   # swapcat and vegan tswap: attempts
  n_tb <- 2e4   # tswapcat and vegan swap on the binary matrix: iterations
  n_tc <- 2e3   # tswapcat on the categorical matrix: iterations
  nr <- 200L; nc <- 200L

  att_tb <- count_draws(function() tswapcat(xb, n_tb)) / 4
  att_tb1 <- count_draws(function() tswapcat(xb, 1)) / 4
  att_tc <- count_draws(function() tswapcat(xc, n_tc)) / 4
  att_tc1 <- count_draws(function() tswapcat(xc, 1)) / 4

  # Each routine sits next to the figures it is compared with.
  fns <- list(
    vegan_tswap = function() vegan_tswap(xb, n_sw),
    vegan_tswap_1 = function() vegan_tswap(xb, 1),
    swapcat_bin_1 = function() swapcat(xb, 1),
    swapcat_bin = function() swapcat(xb, n_sw),
    floor_sw = function() runif_floor(0, n_sw, nr, n_sw, nc),
    swapcat_cat = function() swapcat(xc, n_sw),
    swapcat_cat_1 = function() swapcat(xc, 1),
    vegan_swap = function() vegan_swap(xb, n_tb),
    vegan_swap_1 = function() vegan_swap(xb, 1),
    tswapcat_bin_1 = function() tswapcat(xb, 1),
    tswapcat_bin = function() tswapcat(xb, n_tb),
    floor_tb = function() runif_floor(0, att_tb, nr, att_tb, nc),
    tswapcat_cat = function() tswapcat(xc, n_tc),
    floor_tc = function() runif_floor(0, att_tc, nr, att_tc, nc),
    tswapcat_cat_1 = function() tswapcat(xc, 1),
    chain_sw_bin = function() chain_of(xb, "swapcat", n_sw),
    chain_sw_bin_1 = function() chain_of(xb, "swapcat", 1),
    chain_sw_cat = function() chain_of(xc, "swapcat", n_sw),
    chain_sw_cat_1 = function() chain_of(xc, "swapcat", 1),
    chain_tb = function() chain_of(xb, "tswapcat", n_tb),
    chain_tb_1 = function() chain_of(xb, "tswapcat", 1),
    chain_tc = function() chain_of(xc, "tswapcat", n_tc),
    chain_tc_1 = function() chain_of(xc, "tswapcat", 1)
  )
  t <- as.data.frame(time_interleaved(fns, rounds))
  step <- function(long, short, n_long, n_short = 1) (t[[long]] - t[[short]]) / (n_long - n_short)

  sw_bin <- step("swapcat_bin", "swapcat_bin_1", n_sw)
  sw_cat <- step("swapcat_cat", "swapcat_cat_1", n_sw)
  vt <- step("vegan_tswap", "vegan_tswap_1", n_sw)
  fl_sw <- t[["floor_sw"]] / n_sw
  ts_bin_it <- step("tswapcat_bin", "tswapcat_bin_1", n_tb)
  ts_bin_att <- (t[["tswapcat_bin"]] - t[["tswapcat_bin_1"]]) / (att_tb - att_tb1)
  vs_it <- step("vegan_swap", "vegan_swap_1", n_tb)
  fl_tb <- t[["floor_tb"]] / att_tb
  ts_cat_att <- (t[["tswapcat_cat"]] - t[["tswapcat_cat_1"]]) / (att_tc - att_tc1)
  fl_tc <- t[["floor_tc"]] / att_tc
  ch_sw_bin <- step("chain_sw_bin", "chain_sw_bin_1", n_sw)
  ch_sw_cat <- step("chain_sw_cat", "chain_sw_cat_1", n_sw)
  ch_tb <- step("chain_tb", "chain_tb_1", n_tb)
  ts_cat_it <- step("tswapcat_cat", "tswapcat_cat_1", n_tc)
  ch_tc <- step("chain_tc", "chain_tc_1", n_tc)

  line("\n[swap] 200 x 200, binary (fill 0.3) and 10 categories; geometric mean of %d rounds", rounds)
  line("  swapcat   binary: %s per attempt (%g attempts; whole call %s, 1-attempt call %s)",
       fmt_time(sw_bin), n_sw, fmt_time(t[["swapcat_bin"]]), fmt_time(t[["swapcat_bin_1"]]))
  line("  swapcat   categ.: %s per attempt", fmt_time(sw_cat))
  line("  vegan tswap bin.: %s per attempt (whole call %s)", fmt_time(vt), fmt_time(t[["vegan_tswap"]]))
  line("  floor (4 draws) : %s per attempt", fmt_time(fl_sw))
  line("  tswapcat  binary: %s per iteration, %.2f attempts per iteration (counted), %s per attempt",
       fmt_time(ts_bin_it), att_tb / n_tb, fmt_time(ts_bin_att))
  line("  vegan swap bin. : %s per iteration", fmt_time(vs_it))
  line("  tswapcat  categ.: %.2f attempts per iteration (counted), %s per attempt",
       att_tc / n_tc, fmt_time(ts_cat_att))
  line("  floor (4 draws) : %s per attempt (binary count), %s (categ. count)",
       fmt_time(fl_tb), fmt_time(fl_tc))
  line("  chains, per step: swapcat binary %s, categ. %s; tswapcat binary %s, categ. %s",
       fmt_time(ch_sw_bin), fmt_time(ch_sw_cat), fmt_time(ch_tb), fmt_time(ch_tc))

  add_result("swapcat 200x200 bin", "per attempt / vegan tswap", sw_bin / vt, 0.6)
  add_result("swapcat 200x200 bin", "per attempt / floor", sw_bin / fl_sw, 1.5)
  add_result("swapcat 200x200 cat", "per attempt / vegan tswap (binary)", sw_cat / vt, 0.6)
  add_result("swapcat 200x200 cat", "per attempt / floor", sw_cat / fl_sw, 1.5)
  add_result("tswapcat 200x200 bin", "per iteration / vegan swap", ts_bin_it / vs_it, 1)
  add_result("tswapcat 200x200 bin", "per attempt / floor", ts_bin_att / fl_tb)
  add_result("tswapcat 200x200 cat", "per attempt / floor", ts_cat_att / fl_tc)
  add_result("swapcat 200x200 bin", "per attempt / chain's step", sw_bin / ch_sw_bin, 1.2)
  add_result("swapcat 200x200 cat", "per attempt / chain's step", sw_cat / ch_sw_cat, 1.2)
  add_result("tswapcat 200x200 bin", "per iteration / chain's step", ts_bin_it / ch_tb, 1.2)
  add_result("tswapcat 200x200 cat", "per iteration / chain's step", ts_cat_it / ch_tc, 1.2)
}

# ---------------------------------------------------------------------------------
# curvecat

# Mean draws per row trade predicted from a matrix: for random row pairs,
# 2 + (positions where they differ) - (distinct unordered category pairs there).
predicted_draws_per_trade <- function(x, n_pairs = 2000) {
  set.seed(3)
  nr <- nrow(x)
  d <- numeric(n_pairs)
  for (k in seq_len(n_pairs)) {
    ij <- sample.int(nr, 2)
    a <- x[ij[1], ]; b <- x[ij[2], ]
    diff <- a != b
    d[k] <- 2 + sum(diff) - length(unique(paste(pmin(a, b)[diff], pmax(a, b)[diff])))
  }
  mean(d)
}

bench_curve <- function(rounds = 16) {
  xb <- bin_matrix(1000, 1000)
  xc <- cat_matrix(1000, 1000)
  n <- 5e3
  nr <- 1000L
  d_bin <- count_draws(function() curvecat(xb, n))
  d_bin1 <- count_draws(function() curvecat(xb, 1))
  d_cat <- count_draws(function() curvecat(xc, n))
  d_cat1 <- count_draws(function() curvecat(xc, 1))

  fns <- list(
    vegan_curveball = function() vegan_curveball(xb, n),
    vegan_curveball_1 = function() vegan_curveball(xb, 1),
    curvecat_bin_1 = function() curvecat(xb, 1),
    curvecat_bin = function() curvecat(xb, n),
    floor_bin = function() runif_floor(d_bin - 2 * n, n, nr, 0, 2L),
    curvecat_cat = function() curvecat(xc, n),
    floor_cat = function() runif_floor(d_cat - 2 * n, n, nr, 0, 2L),
    curvecat_cat_1 = function() curvecat(xc, 1),
    curvecat_cat_index = function() curvecat_index(xc, n),
    curvecat_cat_index_1 = function() curvecat_index(xc, 1),
    chain_bin = function() chain_of(xb, "curvecat", n),
    chain_bin_1 = function() chain_of(xb, "curvecat", 1),
    chain_cat = function() chain_of(xc, "curvecat", n),
    chain_cat_1 = function() chain_of(xc, "curvecat", 1)
  )
  t <- as.data.frame(time_interleaved(fns, rounds))
  cb_bin <- (t[["curvecat_bin"]] - t[["curvecat_bin_1"]]) / (n - 1)
  vc <- (t[["vegan_curveball"]] - t[["vegan_curveball_1"]]) / (n - 1)
  cb_cat <- (t[["curvecat_cat"]] - t[["curvecat_cat_1"]]) / (n - 1)
  ch_bin <- (t[["chain_bin"]] - t[["chain_bin_1"]]) / (n - 1)
  ch_cat <- (t[["chain_cat"]] - t[["chain_cat_1"]]) / (n - 1)
  # Per draw: the trades' marginal time over their draws, against the floor's.
  per_draw <- function(long, short, d, d1) (t[[long]] - t[[short]]) / (d - d1)
  r_bin_floor <- per_draw("curvecat_bin", "curvecat_bin_1", d_bin, d_bin1) / (t[["floor_bin"]] / d_bin)
  r_cat_floor <- per_draw("curvecat_cat", "curvecat_cat_1", d_cat, d_cat1) / (t[["floor_cat"]] / d_cat)
  # The index form makes the same trades with the same draws.
  r_idx_floor <- per_draw("curvecat_cat_index", "curvecat_cat_index_1", d_cat, d_cat1) /
    (t[["floor_cat"]] / d_cat)

  line("\n[curve] 1000 x 1000 row trades (\"vertical\"; vegan's curveball trades rows too); geometric mean of %d rounds", rounds)
  line("  curvecat binary : %s per trade, %.1f draws per trade (counted; predicted %.1f)",
       fmt_time(cb_bin), d_bin / n, predicted_draws_per_trade(xb))
  line("  vegan curveball : %s per trade", fmt_time(vc))
  line("  curvecat categ. : %s per trade, %.1f draws per trade (counted; predicted %.1f)",
       fmt_time(cb_cat), d_cat / n, predicted_draws_per_trade(xc))
  line("  floor categ.    : %s per trade", fmt_time(t[["floor_cat"]] / n))
  line("  chains, per trade: binary %s, categ. %s", fmt_time(ch_bin), fmt_time(ch_cat))
  line("  one-trade calls (encode + decode): curvecat %s, vegan %s",
       fmt_time(t[["curvecat_bin_1"]]), fmt_time(t[["vegan_curveball_1"]]))

  add_result("curvecat 1000x1000 bin", "per trade / vegan curveball", cb_bin / vc, 0.7)
  add_result("curvecat 1000x1000 bin", "per trade / floor", r_bin_floor)
  add_result("curvecat 1000x1000 cat", "per trade / floor", r_cat_floor, 2)
  add_result("curvecat 1000x1000 cat", "index form, per trade / floor", r_idx_floor)
  add_result("curvecat 1000x1000 bin", "per trade / chain's trade", cb_bin / ch_bin, 1.2)
  add_result("curvecat 1000x1000 cat", "per trade / chain's trade", cb_cat / ch_cat, 1.2)
}

# ---------------------------------------------------------------------------------
# Restricted steps against unrestricted ones

# 5% of the cells fixed, the rows in 4 strata and the columns in 2, drawn once.
restriction_for <- function(x) {
  set.seed(11)
  list(fixed = matrix(runif(length(x)) < 0.05, nrow(x)),
       row_strata = rep(1:4, length.out = nrow(x)), col_strata = rep(1:2, length.out = ncol(x)))
}

bench_restrict <- function(rounds = 12) {
  xb <- bin_matrix(200, 200)
  xc <- cat_matrix(1000, 1000)
  rb <- restriction_for(xb)
  rc <- restriction_for(xc)
  n_sw <- 2e5
  n_cv <- 2e3
  restricted <- function(fun, x, r, ...) {
    suppressWarnings(fun(x, ..., fixed = r$fixed, row_strata = r$row_strata,
                         col_strata = r$col_strata))
  }
  fns <- list(
    swapcat = function() morvane::swapcat(xb, n_sw),
    swapcat_1 = function() morvane::swapcat(xb, 1),
    swapcat_r = function() restricted(morvane::swapcat, xb, rb, n_sw),
    swapcat_r_1 = function() restricted(morvane::swapcat, xb, rb, 1),
    curvecat = function() morvane::curvecat(xc, n_cv),
    curvecat_1 = function() morvane::curvecat(xc, 1),
    curvecat_r = function() restricted(morvane::curvecat, xc, rc, n_cv),
    curvecat_r_1 = function() restricted(morvane::curvecat, xc, rc, 1),
    c0cat = function() morvane::c0cat(xc),
    c0cat_r = function() restricted(morvane::c0cat, xc, list(fixed = rc$fixed,
                                                             row_strata = rc$row_strata))
  )
  t <- as.data.frame(time_interleaved(fns, rounds))
  step <- function(long, short, n) (t[[long]] - t[[short]]) / (n - 1)
  sw <- step("swapcat", "swapcat_1", n_sw)
  sw_r <- step("swapcat_r", "swapcat_r_1", n_sw)
  cv <- step("curvecat", "curvecat_1", n_cv)
  cv_r <- step("curvecat_r", "curvecat_r_1", n_cv)
  line("\n[restrict] 5%% of cells fixed, rows in 4 strata, columns in 2; geometric mean of %d rounds",
       even_rounds(rounds))
  line("  swapcat 200 x 200 binary: %s per attempt, restricted %s", fmt_time(sw), fmt_time(sw_r))
  line("  curvecat 1000 x 1000 categ.: %s per row trade, restricted %s", fmt_time(cv), fmt_time(cv_r))
  line("  c0cat 1000 x 1000 categ.: %s per call, restricted %s", fmt_time(t[["c0cat"]]),
       fmt_time(t[["c0cat_r"]]))
  add_result("swapcat 200x200 bin", "restricted / unrestricted, per attempt", sw_r / sw)
  add_result("curvecat 1000x1000 cat", "restricted / unrestricted, per trade", cv_r / cv)
  add_result("c0cat 1000x1000", "restricted / unrestricted, per call", t[["c0cat_r"]] / t[["c0cat"]])
}

# ---------------------------------------------------------------------------------

t_start <- now()
check_counter()
if (section %in% c("c0r0", "all")) bench_c0r0()
if (section %in% c("swap", "all")) bench_swap()
if (section %in% c("curve", "all")) bench_curve()
if (section %in% c("restrict", "all")) bench_restrict()

cat("\nRatios: geometric means of per-round ratios (lower is faster)\n")
results$ratio <- sprintf("%.2f", results$ratio)
print(results, row.names = FALSE, right = FALSE)
line("\ntotal %.0f s", now() - t_start)
