# Runs the test suite against the installed package and ends with the line
# "tests: N passed, N failed, N skipped"; exits 1 when a test fails or errors.
# tools/test.sh and tools/memcheck.sh (under the sanitizers and valgrind) both run it.
#
# Usage: Rscript tools/run-tests.R [DIR] [SUMMARY]
#   DIR      the test directory (default: tests/testthat)
#   SUMMARY  a file that receives the closing line as well
args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args) >= 1) args[[1]] else "tests/testthat"
res <- as.data.frame(testthat::test_dir(dir, package = "morvane",
  load_package = "installed", stop_on_failure = FALSE,
  reporter = testthat::ProgressReporter$new(show_praise = FALSE)))
failed <- sum(res$failed) + sum(res$error)
line <- sprintf("tests: %d passed, %d failed, %d skipped",
                sum(res$passed), failed, sum(res$skipped))
cat(line, "\n", sep = "")
if (length(args) >= 2) writeLines(line, args[[2]])
quit(status = if (failed > 0) 1 else 0)
