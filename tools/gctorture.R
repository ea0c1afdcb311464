# Small calls of every routine, in every output form and mode, with weights, coerced
# input and the error paths; each must give under gctorture what it gives without,
# results and generator state alike. tools/memcheck.sh runs it (alone, and under the
# sanitizers and valgrind); any other run needs the package installed:
#   Rscript tools/gctorture.R
invisible(suppressPackageStartupMessages(loadNamespace("morvane")))
source(file.path(dirname(c(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)),
                           commandArgs(FALSE)[match("-f", commandArgs(FALSE)) + 1])[1]), "common.R"))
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
# The chain engine, through null_matrices(): samples written into the array, the
# statistic's reused matrix, a statistic that returns or keeps its argument, and
# character cells decoded natively.
chr <- matrix(letters[m], 4)
kept <- NULL
keep <- function(s) {
  kept[[length(kept) + 1]] <<- s
  1
}
chain_calls <- list(
  function() morvane::null_matrices(m, 3, "curvecat", burnin = 2, thin = 3,
                                    swaps = "alternating", progress = FALSE),
  function() morvane::null_matrices(m, 3, "swapcat", burnin = 2, thin = 5, output = "index",
                                    progress = FALSE),
  function() morvane::null_matrices(chr, 3, "swapcat", burnin = 0, thin = 5,
                                    statistic = function(s) sum(s == "a"), progress = FALSE),
  function() morvane::null_matrices(m, 3, "tswapcat", burnin = 0, thin = 2,
                                    statistic = function(s) s, progress = FALSE),
  function() {
    kept <<- NULL
    morvane::null_matrices(m, 3, "curvecat", burnin = 0, thin = 2, statistic = keep,
                           progress = FALSE)
    kept
  },
  function() morvane::null_matrices(chr, 3, "r0cat", progress = FALSE)
)
for (f in chain_calls) calls[[length(calls) + 1]] <- list(f)

run <- function(cl, torture) {
  set.seed(42)
  gctorture(torture)
  res <- tryCatch(
    if (is.function(cl[[1]])) suppressWarnings(cl[[1]]()) else do.call(call_routine_by_name, cl),
    error = function(e) conditionMessage(e)
  )
  gctorture(FALSE)
  list(res, .Random.seed)
}
bad <- 0
for (cl in calls) {
  if (!identical(run(cl, FALSE), run(cl, TRUE))) {
    bad <- bad + 1
    what <- if (is.function(cl[[1]])) deparse(body(cl[[1]]))[1:2] else c(cl[[1]], deparse(cl[-(1:2)]))
    cat("gctorture changed the outcome of", what, "\n")
  }
}
cat(sprintf("gctorture: %d calls, %d differed\n", length(calls), bad))
quit(status = if (bad > 0) 1 else 0)
