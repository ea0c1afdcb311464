#!/usr/bin/env bash
# Installs the package from this checkout and runs its test suite; ends with a line
# "N passed, N failed" and exits non-zero when a test fails or errors.
set -euo pipefail
cd "$(dirname "$0")/.."
R CMD INSTALL --preclean --no-test-load . >/dev/null
NOT_CRAN=true Rscript --vanilla -e '
res <- as.data.frame(testthat::test_dir("tests/testthat", package = "morvane",
  load_package = "installed", stop_on_failure = FALSE,
  reporter = testthat::ProgressReporter$new(show_praise = FALSE)))
failed <- sum(res$failed) + sum(res$error)
cat(sprintf("tests: %d passed, %d failed, %d skipped\n",
            sum(res$passed), failed, sum(res$skipped)))
quit(status = if (failed > 0) 1 else 0)
'
