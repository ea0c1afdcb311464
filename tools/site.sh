#!/bin/sh
# Builds the documentation site (reference, the vignette as an article, NEWS)
# with pkgdown into docs/, which .gitignore and .Rbuildignore keep out of git
# and of the package. Not part of the test run: it runs every example and
# knits the vignette, a few minutes.
#
# Usage: sh tools/site.sh
# pkgdown installs the package into a temporary library of its own, so no
# library of R is changed by the build. When pkgdown itself is missing, it is
# installed from Debian's r-cran-pkgdown where apt-get can, else from CRAN
# with install.packages() (which needs a CRAN mirror in options(repos)).
set -eu
cd "$(dirname "$0")/.."

if ! Rscript -e 'quit(status = !requireNamespace("pkgdown", quietly = TRUE))'; then
  if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
    apt-get install -y r-cran-pkgdown
  else
    Rscript -e 'install.packages("pkgdown")'
  fi
fi

# Offline: pkgdown would otherwise ask the package repositories whether
# morvane is published there, to link to it from the home page.
Rscript -e 'options(pkgdown.internet = FALSE); pkgdown::build_site(".", preview = FALSE)'
echo "The site is in $(pwd)/docs/index.html"
