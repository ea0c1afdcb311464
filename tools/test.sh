#!/usr/bin/env bash
# Installs the package from this checkout and runs its test suite, then checks the
# built package as CRAN would (R CMD check --as-cran, with the checks that need a
# network switched off). Ends with the line "tests: N passed, N failed, N skipped"
# and exits non-zero when a test fails or errors or the check finds any ERROR,
# WARNING or NOTE. MORVANE_CHECK=false skips the check, for quick runs.
set -euo pipefail
cd "$(dirname "$0")/.."
summary="$(mktemp)"
trap 'rm -f "$summary"' EXIT
# The full run installs the built package, as users get it (with its vignette,
# which the tests then find), and checks that same tarball; a quick run installs
# from the folder.
if [ "${MORVANE_CHECK:-true}" != "false" ]; then
  check_dir="$(mktemp -d)"
  bash tools/install.sh "$check_dir"
  export MORVANE_BUILT=true
else
  R CMD INSTALL --preclean --no-test-load . >/dev/null
fi
tests_status=0
NOT_CRAN=true Rscript --vanilla tools/run-tests.R tests/testthat "$summary" || tests_status=$?

check_status=0
if [ "${MORVANE_CHECK:-true}" != "false" ]; then
  # Incoming checks that would ask a server (URLs, the package's CRAN status, the
  # clock) are off; everything else runs as on CRAN. Without LaTeX the PDF manual
  # cannot be built, and --no-manual also skips the HTML manual.
  manual=""
  command -v pdflatex >/dev/null 2>&1 || manual="--no-manual"
  version="$(sed -n 's/^Version: *//p' DESCRIPTION)"
  echo "R CMD check --as-cran $manual (log in $check_dir)"
  if (cd "$check_dir" &&
      _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false \
      R CMD check --as-cran $manual "morvane_$version.tar.gz" >check.log 2>&1); then
    :
  fi
  status_line="$(grep '^Status:' "$check_dir/check.log" || true)"
  if [ "$status_line" = "Status: OK" ]; then
    echo "check: $status_line"
    rm -rf "$check_dir"
  else
    # Show what went wrong: every check that did not end in OK, with its details.
    tail -n 40 "$check_dir/build.log" 2>/dev/null || true
    awk '/^\* / { show = ($0 !~ /\.\.\. (OK|NONE|SKIPPED)$/ && $0 !~ /\.\.\. Note_to_CRAN_maintainers$/) }
         show' "$check_dir/check.log" 2>/dev/null || true
    echo "check: ${status_line:-R CMD check did not finish}; log in $check_dir"
    check_status=1
  fi
fi

# The test summary again, as the last line, after the check's output.
if [ "${MORVANE_CHECK:-true}" != "false" ]; then cat "$summary"; fi
if [ "$tests_status" -ne 0 ] || [ "$check_status" -ne 0 ]; then exit 1; fi
