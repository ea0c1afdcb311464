#!/usr/bin/env bash
# Installs everything morvane needs on a machine that has only R, then the package
# itself, and runs a short demo. Debian's r-cran-* packages are used where apt-get
# can install them (they come built); anything still missing comes from CRAN. The
# system tools of tools/test.sh and tools/memcheck.sh are installed here as well,
# and here only: those scripts (and bench/) say what is missing and point here.
set -euo pipefail
cd "$(dirname "$0")/.."

# apt_get PACKAGE...: installs Debian packages when this is a Debian system and we
# are root, one at a time, so that a package Debian lacks does not stop the
# others. Another process may hold the package manager's lock for a while.
apt_updated=no
apt_get() {
  command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ] || return 0
  export DEBIAN_FRONTEND=noninteractive
  local lock="-o DPkg::Lock::Timeout=300"
  if [ "$apt_updated" = no ]; then
    apt-get $lock update -qq || true
    apt_updated=yes
  fi
  local d
  for d in "$@"; do
    apt-get $lock install -y -qq --no-install-recommends "$d" >/dev/null 2>&1 || true
  done
}

# Packages for building, testing and checking the package, and the suggested
# packages its optional features, tests and vignette use.
R_PACKAGES="Rcpp ps testthat callr withr cli future future.apply vegan coda knitr rmarkdown ade4 data.table generics tibble ggplot2"

missing() {
  Rscript --vanilla -e 'p <- commandArgs(TRUE); cat(p[!vapply(p, requireNamespace, TRUE, quietly = TRUE)])' $R_PACKAGES
}

todo="$(missing)"
if [ -n "$todo" ]; then
  debs=""
  for p in $todo; do debs="$debs r-cran-$(echo "$p" | tr 'A-Z' 'a-z')"; done
  apt_get $debs
  todo="$(missing)"
fi
if [ -n "$todo" ]; then
  Rscript --vanilla -e 'install.packages(commandArgs(TRUE))' $todo
fi

# Tools that R CMD check --as-cran (run by tools/test.sh) uses when they are
# there: qpdf to check the size of PDF documentation, HTML Tidy the HTML manual,
# pandoc the README and NEWS (without it the check notes that it cannot).
if { ! command -v qpdf || ! command -v tidy || ! command -v pandoc; } >/dev/null 2>&1; then
  apt_get qpdf tidy pandoc
fi

# What tools/memcheck.sh needs: gcc's AddressSanitizer and UndefinedBehaviorSanitizer
# runtimes, which come with the development files of gcc's support library, and
# valgrind.
sanitizers() {
  [ -e "$(gcc -print-file-name=libasan.so)" ] && [ -e "$(gcc -print-file-name=libubsan.so)" ]
}
if command -v gcc >/dev/null 2>&1 && ! sanitizers; then
  apt_get "libgcc-$(gcc -dumpversion | cut -d. -f1)-dev"
fi
command -v valgrind >/dev/null 2>&1 || apt_get valgrind

# The package is built first, so that it installs with its vignette (an install
# from the folder builds none); where the vignette cannot be built (no pandoc),
# it is installed from the folder, without it.
bash tools/install.sh || true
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
