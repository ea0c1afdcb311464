#!/usr/bin/env bash
# Installs everything morvane needs on a machine that has only R, then the package
# itself, and runs a short demo. Debian's r-cran-* packages are used where apt-get
# can install them (they come built); anything still missing comes from CRAN.
set -euo pipefail
cd "$(dirname "$0")/.."

# Packages for building, testing and checking the package, and the suggested
# packages its optional features, tests and vignette use.
R_PACKAGES="Rcpp testthat callr withr cli future future.apply vegan coda knitr rmarkdown ade4"

missing() {
  Rscript --vanilla -e 'p <- commandArgs(TRUE); cat(p[!vapply(p, requireNamespace, TRUE, quietly = TRUE)])' $R_PACKAGES
}

todo="$(missing)"
if [ -n "$todo" ] && command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  debs=""
  for p in $todo; do debs="$debs r-cran-$(echo "$p" | tr 'A-Z' 'a-z')"; done
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || true
  # One at a time, so that a package Debian lacks does not stop the others.
  for d in $debs; do apt-get install -y -qq --no-install-recommends "$d" >/dev/null 2>&1 || true; done
  todo="$(missing)"
fi
if [ -n "$todo" ]; then
  Rscript --vanilla -e 'install.packages(commandArgs(TRUE))' $todo
fi

# Tools that R CMD check --as-cran (run by tools/test.sh) uses when they are
# there: qpdf to check the size of PDF documentation, HTML Tidy the HTML manual,
# pandoc the README and NEWS (without it the check notes that it cannot).
if { ! command -v qpdf || ! command -v tidy || ! command -v pandoc; } >/dev/null 2>&1 &&
   command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || true
  apt-get install -y -qq --no-install-recommends qpdf tidy pandoc >/dev/null 2>&1 || true
fi

R CMD INSTALL --preclean --no-test-load . >/dev/null
Rscript --vanilla -e '
library(morvane)
set.seed(1)
x <- matrix(c("tree", "shrub", "herb", "shrub", "tree", "herb",
              "herb", "herb", "tree", "shrub", "shrub", "tree"), nrow = 3,
            dimnames = list(paste0("plot", 1:3), paste0("y", 1:4)))
cat("Growth forms in three plots over four years:\n"); print(x)
cat("Each year (column) shuffled over the plots, c0cat(x):\n"); print(c0cat(x))
cat("1000 checkerboard swaps, every plot and year keeping its counts:\n")
print(swapcat(x, 1000, swaps = "alternating"))
'
