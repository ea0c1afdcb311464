# Direct calls of the registered routines, and models of the draws they must make,
# so that expected results come from R's own runif() stream.

call3 <- function(name, mat, n_iter = 1L, output = "values") {
  .Call(paste0("_morvane_", name, "_cpp"), mat, n_iter, output, PACKAGE = "morvane")
}

call6 <- function(name, mat, n_iter = 1L, swaps = "vertical", output = "values",
                  wt_row = NULL, wt_col = NULL) {
  .Call(paste0("_morvane_", name, "_cpp"), mat, n_iter, swaps, output, wt_row, wt_col,
        PACKAGE = "morvane")
}

# TRUE when the generator, started from `seed`, has advanced by exactly `n` draws.
advanced_by <- function(seed, n, state = .Random.seed) {
  set.seed(seed)
  if (n > 0) runif(n)
  identical(.Random.seed, state)
}

# The downward shuffle of 0 ... k-1, one runif(1) per step from k-1 down to 1.
model_shuffle <- function(k, u = NULL) {
  perm <- seq_len(k) - 1L
  if (k < 2) return(perm)
  for (i in (k - 1):1) {
    ui <- if (is.null(u)) runif(1) else u[k - i]
    j <- floor((i + 1) * ui)
    perm[c(i, j) + 1] <- perm[c(j, i) + 1]
  }
  perm
}

model_uniform_pair <- function(n) {
  x <- floor(runif(1, 0, n))
  y <- floor(runif(1, 0, n - 1))
  if (y >= x) y <- y + 1
  c(x, y)
}

# An alias table over the pairs of n items, given its prob and alias vectors.
alias_table <- function(n, prob, alias) {
  pairs <- which(upper.tri(diag(n)), arr.ind = TRUE)
  pairs <- pairs[order(pairs[, 1], pairs[, 2]), , drop = FALSE] - 1L
  list(prob = prob, alias = alias, first = pairs[, 1], second = pairs[, 2])
}

model_alias_pair <- function(tab) {
  m <- length(tab$prob)
  u <- runif(1, 0, m)
  k <- min(floor(u), m - 1)
  slot <- if (tab$prob[k + 1] > u - k) k else tab$alias[k + 1]
  p <- c(tab$first[slot + 1], tab$second[slot + 1])
  if (runif(1) < 0.5) p <- rev(p)
  p
}

# One checkerboard swap attempt on values V and index I (R matrices, 0-based r, c).
model_swap <- function(V, I, r, c, dir) {
  r <- r + 1
  c <- c + 1
  w <- V[r[1], c[1]]; x <- V[r[1], c[2]]; y <- V[r[2], c[1]]; z <- V[r[2], c[2]]
  ok <- x != w && z == w && y == x
  if (ok) {
    V[r, c] <- V[r, rev(c)]
    I[r, c] <- if (dir == "horizontal") I[r, rev(c)] else I[rev(r), c]
  }
  list(V = V, I = I, ok = ok)
}

# swapcat or tswapcat (budget = Inf gives one attempt per iteration when 1).
model_swapcat <- function(V, n_iter, swaps, row_pair, col_pair, budget = 1) {
  I <- matrix(seq_along(V), nrow(V))
  for (it in seq_len(n_iter) - 1) {
    dir <- switch(swaps, alternating = if (it %% 2 == 0) "horizontal" else "vertical",
                  swaps)
    for (a in seq_len(budget)) {
      r <- row_pair()
      c <- col_pair()
      s <- model_swap(V, I, r, c, dir)
      V <- s$V
      I <- s$I
      if (s$ok) break
    }
  }
  list(values = V, index = I)
}

# Category counts of every row (margin 1) or column (margin 2).
category_counts <- function(m, margin) {
  lv <- sort(unique(as.vector(m)), na.last = TRUE)
  apply(m, margin, function(v) table(factor(v, levels = lv, exclude = NULL)))
}

expect_counts_kept <- function(result, input, margins = c(1, 2)) {
  for (k in margins) expect_identical(category_counts(result, k), category_counts(input, k))
}

# The value form that an index form describes: input values at the cell numbers.
take <- function(m, idx) matrix(m[as.vector(idx)], nrow(m))
