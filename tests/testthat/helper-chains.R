# The chains made by hand, from single calls of the exported functions, that the
# engine's chains are held against (test-chain.R, test-generator.R, test-parallel.R,
# test-null_matrices.R): a chain is right when every sample is a single call applied
# to the sample before it, with exactly `thin` steps and no other random numbers drawn.

# The chain made by hand: `burnin` steps, then `thin` steps before each sample.
replay_chain <- function(x, nsim, algorithm, burnin, thin, ...) {
  cur <- x
  if (burnin > 0) cur <- call_exported(algorithm, cur, burnin, ...)
  lapply(seq_len(nsim), function(k) cur <<- call_exported(algorithm, cur, thin, ...))
}

# The index form of the same chain: every call's index form composed with the
# cell numbers so far, the values moved by it.
replay_index_chain <- function(x, nsim, algorithm, burnin, thin, ...) {
  cur <- x
  idx <- seq_along(x)
  step <- function(n) {
    moved <- as.vector(call_exported(algorithm, cur, n, output = "index", ...))
    cur <<- matrix(cur[moved], nrow(x))
    idx <<- idx[moved]
  }
  if (burnin > 0) step(burnin)
  lapply(seq_len(nsim), function(k) {
    step(thin)
    matrix(idx, nrow(x))
  })
}

slices <- function(a) lapply(seq_len(dim(a)[3]), function(k) unname(a[, , k]))

# Five sites by six species, four categories and one missing cell.
fixture <- function() {
  matrix(c(1L, 2L, 3L, 1L, 4L, 2L,
           2L, 2L, 1L, 3L, 1L, 4L,
           3L, 1L, NA, 2L, 2L, 1L,
           4L, 3L, 2L, 1L, 3L, 3L,
           1L, 4L, 4L, 2L, 1L, 2L),
         nrow = 5, byrow = TRUE,
         dimnames = list(site = paste0("site", 1:5), species = paste0("sp", 1:6)))
}
