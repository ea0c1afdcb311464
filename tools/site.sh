#!/bin/sh
# Builds the documentation site (the README as home page, the reference, the
# vignette as an article, NEWS and .github/CONTRIBUTING.md) with pkgdown into
# docs/, which .gitignore and .Rbuildignore keep out of git and of the package.
# Not part of the test run: it runs every example and knits the vignette, about
# a minute.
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
    apt-get -o DPkg::Lock::Timeout=300 update -qq || true
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq r-cran-pkgdown
  else
    Rscript -e 'install.packages("pkgdown")'
  fi
fi

# pkgdown only adds and overwrites, so a page or figure that a renamed topic or
# a changed example no longer makes would stay behind and be published: start
# from an empty docs/.
rm -rf docs

# Offline: pkgdown would otherwise ask the package repositories whether
# morvane is published there, to link to it from the home page.
Rscript -e 'options(pkgdown.internet = FALSE); pkgdown::build_site(".", preview = FALSE)'

# pkgdown 2.0 runs the examples on a device that also writes every plot to
# Rplot001.png, Rplot002.png, ... in docs/reference, beside the figures its
# pages show; nothing links to those copies.
for f in docs/reference/Rplot[0-9][0-9][0-9].png; do
  [ -e "$f" ] || continue
  grep -rqF --include='*.html' "$(basename "$f")" docs || rm -f "$f"
done
echo "The site is in $(pwd)/docs/index.html"
