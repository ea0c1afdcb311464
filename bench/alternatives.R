# Measures changes proposed for the native hot loops, against the installed package
# and against the same draw floors as bench/bench.R. The changed loops live in
# bench/alternatives.cpp (compiled here only, never part of the package); each is
# first checked to give exactly the package's result and generator state.
#
# Run from the repository root, after installing the package (R CMD INSTALL .):
#
#   Rscript bench/alternatives.R
#
# Figures are medians of per-round ratios over interleaved rounds, with the
# one-step call subtracted for the per-attempt and per-trade figures, as in
# bench/bench.R.

here <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(normalizePath(f)) else "bench"
})
invisible(loadNamespace("morvane"))
invisible(loadNamespace("vegan"))
Rcpp::sourceCpp(file.path(here, "alternatives.cpp"))
Rcpp::cppFunction('
double runif_floor(double n_unit, double n_row_pairs, int nrow, double n_col_pairs,
                   int ncol) {
  Rcpp::RNGScope scope;
  double s = 0.0;
  const double n_pairs = n_row_pairs > n_col_pairs ? n_row_pairs : n_col_pairs;
  for (double i = 0; i < n_pairs; ++i) {
    if (i < n_row_pairs) { s += Rf_runif(0.0, nrow); s += Rf_runif(0.0, nrow - 1); }
    if (i < n_col_pairs) { s += Rf_runif(0.0, ncol); s += Rf_runif(0.0, ncol - 1); }
  }
  for (double i = 0; i < n_unit; ++i) s += Rf_runif(0.0, 1.0);
  return s;
}')

mv <- function(name, ...) .Call(name, ..., PACKAGE = "morvane")
pkg_c0 <- function(x) mv("_morvane_c0cat_cpp", x, 1L, "values")
pkg_r0 <- function(x) mv("_morvane_r0cat_cpp", x, 1L, "values")
pkg_swap <- function(x, n) mv("_morvane_swapcat_cpp", x, as.integer(n), "vertical", "values", NULL, NULL)
pkg_curve <- function(x, n) mv("_morvane_curvecat_cpp", x, as.integer(n), "vertical", "values", NULL, NULL)
vegan_curveball <- function(x, n) .Call(get("do_curveball", asNamespace("vegan")), x, 1L, as.integer(n))

set.seed(1); xc <- matrix(sample(1:10, 1e6, TRUE), 1000)
set.seed(2); xb <- matrix(rbinom(1e6, 1, 0.3), 1000); storage.mode(xb) <- "integer"
set.seed(2); sb <- matrix(rbinom(4e4, 1, 0.3), 200); storage.mode(sb) <- "integer"

same <- function(f, g) {
  set.seed(7); a <- f(); sa <- .Random.seed
  set.seed(7); b <- g()
  identical(a, b) && identical(sa, .Random.seed)
}
checks <- c(
  c0cat = same(function() pkg_c0(xc), function() alt_c0cat(xc)),
  r0cat = same(function() pkg_r0(xc), function() alt_r0cat(xc)),
  swapcat = same(function() pkg_swap(sb, 5e4), function() alt_swapcat(sb, 5e4L)),
  curvecat_cat = same(function() pkg_curve(xc, 500), function() alt_curvecat(xc, 500L)),
  curvecat_bin = same(function() pkg_curve(xb, 500), function() alt_curvecat(xb, 500L)))
cat("same results and generator state as the package:", paste(names(checks), checks), "\n")
stopifnot(all(checks))

n_sw <- 2e5
n_cv <- 3000
d_cat <- 857.1 * n_cv  # draws of the categorical trades, as counted by bench/bench.R
fns <- list(
  floor_c = function() runif_floor(999000, 0, 2L, 0, 2L),
  pkg_c0 = function() pkg_c0(xc), alt_c0 = function() alt_c0cat(xc),
  pkg_r0 = function() pkg_r0(xc), alt_r0 = function() alt_r0cat(xc),
  floor_sw = function() runif_floor(0, n_sw, 200L, n_sw, 200L),
  pkg_sw = function() pkg_swap(sb, n_sw), pkg_sw1 = function() pkg_swap(sb, 1),
  alt_sw = function() alt_swapcat(sb, n_sw), alt_sw1 = function() alt_swapcat(sb, 1L),
  veg = function() vegan_curveball(xb, n_cv), veg1 = function() vegan_curveball(xb, 1),
  pkg_cb = function() pkg_curve(xb, n_cv), pkg_cb1 = function() pkg_curve(xb, 1),
  alt_cb = function() alt_curvecat(xb, n_cv), alt_cb1 = function() alt_curvecat(xb, 1L),
  floor_cc = function() runif_floor(d_cat - 2 * n_cv, n_cv, 1000L, 0, 2L),
  pkg_cc = function() pkg_curve(xc, n_cv), pkg_cc1 = function() pkg_curve(xc, 1),
  alt_cc = function() alt_curvecat(xc, n_cv), alt_cc1 = function() alt_curvecat(xc, 1L))
rounds <- 15
tm <- matrix(NA_real_, rounds, length(fns), dimnames = list(NULL, names(fns)))
for (r in seq_len(rounds)) {
  for (k in if (r %% 2) seq_along(fns) else rev(seq_along(fns))) {
    invisible(gc(verbose = FALSE)); set.seed(9)
    t0 <- as.numeric(Sys.time()); res <- fns[[k]](); tm[r, k] <- as.numeric(Sys.time()) - t0
  }
}
t <- as.data.frame(tm)
row <- function(what, pkg, alt, target) {
  data.frame(measure = what, package = sprintf("%.2f", median(pkg)),
             changed = sprintf("%.2f", median(alt)), target = target)
}
print(rbind(
  row("c0cat / floor", t$pkg_c0 / t$floor_c, t$alt_c0 / t$floor_c, "<= 2"),
  row("r0cat / floor", t$pkg_r0 / t$floor_c, t$alt_r0 / t$floor_c, "<= 2"),
  row("swapcat per attempt / floor", (t$pkg_sw - t$pkg_sw1) / t$floor_sw,
      (t$alt_sw - t$alt_sw1) / t$floor_sw, "<= 1.5"),
  row("curvecat binary per trade / vegan", (t$pkg_cb - t$pkg_cb1) / (t$veg - t$veg1),
      (t$alt_cb - t$alt_cb1) / (t$veg - t$veg1), "<= 0.7"),
  row("curvecat categ. per trade / floor", (t$pkg_cc - t$pkg_cc1) / t$floor_cc,
      (t$alt_cc - t$alt_cc1) / t$floor_cc, "<= 2")), row.names = FALSE, right = FALSE)
