# Small calls of every routine, in every output form and mode, with weights, coerced
# input and the error paths; each must give under gctorture what it gives without,
# results and generator state alike. tools/memcheck.sh runs it (alone, and under the
# sanitizers and valgrind); any other run needs the package installed:
#   Rscript tools/gctorture.R
invisible(suppressPackageStartupMessages(loadNamespace("morvane")))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                 value = TRUE)[1])), "routines.R"))
m <- matrix(c(1L, 2L, 3L, 2L, 1L, 3L, 3L, 3L, 1L, 2L, 2L, 1L, 1L, 2L, 3L, 1L, 2L, 3L,
              3L, 1L), 4, 5, dimnames = list(letters[1:4], LETTERS[1:5]))
md <- m + 0.0
wr <- matrix(c(0, 1, 2, 3, 1, 0, 1, 2, 2, 1, 0, 1, 3, 2, 1, 0), 4, 4)
wc <- matrix(1:25 + 0, 5, 5)
calls <- list()
add <- function(...) calls[[length(calls) + 1]] <<- list(...)
for (r in c("c0cat", "r0cat")) {
  for (out in c("values", "index")) add(r, m, 1L, out)
  add(r, md, 2.5, "values")
  add(r, 1:3, 1L, "values")
}
for (r in c("curvecat", "swapcat", "tswapcat")) {
  for (mode in c("vertical", "horizontal", "alternating")) {
    for (out in c("values", "index")) add(r, m, 30L, mode, out, NULL, NULL)
    add(r, md, 30L, mode, "values", wr, wc)
  }
  add(r, m, 5L, "diagonal", "values", NULL, NULL)
  add(r, m, 5L, "alternating", "values", -wr, NULL)
  add(r, m, 5L, "vertical", "values", "weights", NULL)
  add(r, m, 0L, "vertical", "index", NULL, NULL)
}
run <- function(cl, torture) {
  set.seed(42)
  gctorture(torture)
  res <- tryCatch(do.call(call_routine_by_name, cl), error = function(e) conditionMessage(e))
  gctorture(FALSE)
  list(res, .Random.seed)
}
bad <- 0
for (cl in calls) {
  if (!identical(run(cl, FALSE), run(cl, TRUE))) {
    bad <- bad + 1
    cat("gctorture changed the outcome of", cl[[1]], "with", deparse(cl[-(1:2)]), "\n")
  }
}
cat(sprintf("gctorture: %d calls, %d differed\n", length(calls), bad))
quit(status = if (bad > 0) 1 else 0)
