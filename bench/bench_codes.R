# What a routine call costs beyond its steps: curvecat's encoding of the matrix into
# codes and decoding back, and the whole of a one-step call of the swap family.
#
# Run from the package root, after installing the package (R CMD INSTALL .):
#
#   Rscript bench/bench_codes.R [codes | calls | all]      (default: all)
#
# Sections:
#   codes  the encoding (make_cat_state) and the decoding into a fresh matrix
#          (decode_into) of src/cat_state.h, compiled here into a small
#          harness from the package root's src/, in ns per cell and as a ratio
#          against a plain copy of the matrix into a fresh matrix.
#   calls  swapcat, tswapcat and curvecat at n_iter = 1, through the exported
#          functions and through their routines (.Call, step_routine() of
#          bench/common.R), as a multiple of `x[] <- x` on the same matrix.
# Both on 1000 x 1000 integer matrices, the fixtures of bench/common.R: a binary one
# (0/1, fill 0.3) and one of 10 categories (1 ... 10, uniform).
#
# Method: the contenders of a table run interleaved over an even number of rounds,
# in forward order in odd rounds and reverse order in even ones (time_interleaved()
# of bench/common.R, one collection per round); each is timed over a batch of
# calls, ratios are taken within a round and their geometric mean over rounds is
# reported.

args <- commandArgs(trailingOnly = TRUE)
section <- if (length(args)) args[1] else "all"
if (!section %in% c("codes", "calls", "all")) {
  stop("argument must be one of codes, calls, all")
}
if (!file.exists("src/cat_state.h")) stop("run from the package root")
suppressPackageStartupMessages(library(morvane))
source("bench/common.R")

n <- 1000
rounds <- 16
batch <- 10
matrices <- list(binary = bin_matrix(n), `10 categories` = cat_matrix(n))

# Geometric mean over rounds of each contender's time per call (seconds) and of its
# ratio to the first contender.
per_call_table <- function(contenders) {
  times <- time_interleaved(contenders, rounds, gc_each = FALSE, batch = batch)
  data.frame(contender = names(contenders),
             us_per_call = apply(times, 2, geo_mean) * 1e6,
             ns_per_cell = apply(times, 2, geo_mean) * 1e9 / (n * n),
             ratio = apply(times / times[, 1], 2, geo_mean), row.names = NULL)
}

show <- function(title, tab) {
  cat("\n", title, "\n", sep = "")
  tab$us_per_call <- round(tab$us_per_call, 1)
  tab$ns_per_cell <- round(tab$ns_per_cell, 3)
  tab$ratio <- round(tab$ratio, 2)
  print(tab, row.names = FALSE)
}

if (section %in% c("codes", "all")) {
  Sys.setenv(PKG_CPPFLAGS = paste0("-DSTRICT_R_HEADERS -I", normalizePath("src")))
  Rcpp::sourceCpp(code = '
#include "cat_state.h"
using namespace Rcpp;

// [[Rcpp::export]]
IntegerMatrix h_copy(IntegerMatrix m) {
  IntegerMatrix out = no_init(m.nrow(), m.ncol());
  std::copy(INTEGER(m), INTEGER(m) + Rf_xlength(m), INTEGER(out));
  return out;
}

// [[Rcpp::export]]
int h_encode(IntegerMatrix m) {
  return morvane::make_cat_state(INTEGER(m), m.nrow(), m.ncol()).n_levels;
}

// [[Rcpp::export]]
SEXP h_encoded(IntegerMatrix m) {
  return XPtr<morvane::CatState>(
      new morvane::CatState(morvane::make_cat_state(INTEGER(m), m.nrow(), m.ncol())));
}

// [[Rcpp::export]]
IntegerMatrix h_decode(SEXP state) {
  const morvane::CatState& s = *XPtr<morvane::CatState>(state);
  IntegerMatrix out = no_init(s.nrow, s.ncol);
  morvane::decode_into(s, INTEGER(out));
  return out;
}
')
  for (name in names(matrices)) {
    x <- matrices[[name]]
    state <- h_encoded(x)
    stopifnot(identical(h_decode(state), x))
    show(sprintf("codes, %s 1000 x 1000: ns per cell, ratio to a copy", name),
         per_call_table(list(copy = function() h_copy(x), encode = function() h_encode(x),
                              decode = function() h_decode(state))))
  }
}

if (section %in% c("calls", "all")) {
  copy <- function(x) {
    x[] <- x
    x
  }
  for (name in names(matrices)) {
    x <- matrices[[name]]
    contenders <- list(`x[] <- x` = function() copy(x))
    for (f in c("swapcat", "tswapcat", "curvecat")) {
      exported <- getExportedValue("morvane", f)
      contenders[[f]] <- local({
        exported <- exported
        function() exported(x, n_iter = 1)
      })
      contenders[[paste(f, "(.Call)")]] <- local({
        algorithm <- f
        function() step_routine(algorithm, x, 1L)
      })
    }
    show(sprintf("calls at n_iter = 1, %s 1000 x 1000: ratio to x[] <- x", name),
         per_call_table(contenders))
  }
}
