#!/usr/bin/env bash
# Installs the package from this checkout as a user gets it: built with its
# vignette (R CMD build), then installed from the tarball, so that
# vignette("null-model-analysis", package = "morvane") finds it. Where the
# vignette cannot be built (pandoc missing, say), the package is installed from
# the folder without it, and this says so. With a folder as its argument, the
# tarball is left there (tools/test.sh checks that same tarball).
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
out="${1:-}"
build_dir="$(mktemp -d)"
trap 'rm -rf "$build_dir"' EXIT
if (cd "$build_dir" && R CMD build "$repo" >build.log 2>&1); then
  tarball="$(ls "$build_dir"/morvane_*.tar.gz)"
  R CMD INSTALL --no-test-load "$tarball" >/dev/null
  if [ -n "$out" ]; then cp "$tarball" "$build_dir/build.log" "$out/"; fi
else
  tail -n 20 "$build_dir/build.log" >&2 || true
  echo "The vignette could not be built; installing the package without it." >&2
  R CMD INSTALL --preclean --no-test-load . >/dev/null
  exit 1
fi
