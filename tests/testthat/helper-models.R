# Models of the draws each routine must make, written out from the algorithms'
# definitions, so that expected results come from R's own runif() stream: set the
# seed, run the model, set the seed again and call the routine or the function.

# The downward shuffle of 0 ... k-1, one uniform per step from k-1 down to 1, taken
# from `u` or else from runif(1): for i = k - 1 ... 1, exchange entries i and
# floor((i + 1) u). Every shuffle in the models below is this one.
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

# An ordered pair of distinct items of 0 ... n-1, uniform, from two uniforms.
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

# An ordered pair drawn from an alias table: a slot and its coin from one uniform,
# the order of the pair from a second.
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

# Expected index forms from the runif stream, each line shuffled in turn by
# model_shuffle(): position r of the new line takes the entry that stood at perm[r].
model_c0cat <- function(m) {
  idx <- matrix(seq_along(m), nrow(m))
  for (j in seq_len(ncol(m))) idx[, j] <- idx[model_shuffle(nrow(m)) + 1, j]
  idx
}

model_r0cat <- function(m) {
  idx <- matrix(seq_along(m), nrow(m))
  for (i in seq_len(nrow(m))) idx[i, ] <- idx[i, model_shuffle(ncol(m)) + 1]
  idx
}

# The visiting order of a trade's groups, by the placement rules applied literally
# to a sequence: a new group goes before the first group of its bucket, or else at
# the front; when the map holds as many groups as buckets it grows and re-inserts
# its groups in their current order.
start_buckets <- c(2, 2, 3, 5, 5, 7, 7, 11, 11, 11, 11, 13, 13, 17, 17, 17, 17, 19, 19,
                   23, 23, 23, 23, 29, 29, 29, 29, 29, 29, 31, 31, 37)
bucket_chain <- c(79, 167, 337, 709, 1493, 3209)

model_visit_order <- function(keys, L) {
  B <- start_buckets[min(L, 32)]
  bucket <- function(g) (keys[[g]][1] * (2^32 %% B) + keys[[g]][2]) %% B
  place <- function(s, g) {
    same <- which(vapply(s, bucket, 0) == bucket(g))
    if (length(same)) append(s, g, after = same[1] - 1) else c(g, s)
  }
  s <- integer(0)
  for (g in seq_along(keys)) {
    if (length(s) == B) {
      B <- if (B == 37) bucket_chain[1] else bucket_chain[match(B, bucket_chain) + 1]
      old <- s
      s <- integer(0)
      for (h in old) s <- place(s, h)
    }
    s <- place(s, g)
  }
  s
}

# One trade between code vectors x and y; `u` supplies the uniforms (else runif).
model_trade <- function(x, y, u = NULL) {
  used <- 0
  next_u <- function() {
    used <<- used + 1
    if (is.null(u)) runif(1) else u[used]
  }
  d <- which(x != y)
  lo <- pmin(x[d], y[d])
  hi <- pmax(x[d], y[d])
  key <- paste(lo, hi)
  ukeys <- unique(key)
  order <- model_visit_order(lapply(strsplit(ukeys, " "), as.numeric), length(x))
  changed <- logical(length(x))
  for (g in order) {
    pos <- d[key == ukeys[g]]
    high <- as.integer(x[pos] > y[pos])
    n_low <- sum(high == 0)
    k <- length(pos)
    # The group's positions are dealt out by the downward shuffle, k - 1 uniforms.
    perm <- model_shuffle(k, vapply(seq_len(k - 1), function(i) next_u(), 0)) + 1L
    pos <- pos[perm]
    high <- high[perm]
    flip <- pos[(seq_len(k) <= n_low) != (high == 0)]
    changed[flip] <- TRUE
  }
  tmp <- x[changed]
  x[changed] <- y[changed]
  y[changed] <- tmp
  list(x = x, y = y, changed = changed, n_groups = length(ukeys), draws = used)
}

# Unweighted curvecat on a value matrix; codes follow first appearance by rows.
model_curvecat <- function(m, n_iter, swaps) {
  lev <- unique(as.vector(t(m)))
  codes <- matrix(match(m, lev) - 1L, nrow(m))
  idx <- matrix(seq_along(m), nrow(m))
  draws <- 0
  for (it in seq_len(n_iter) - 1) {
    vertical <- swaps == "vertical" || (swaps == "alternating" && it %% 2 == 0)
    if (vertical) {
      p <- model_uniform_pair(nrow(m)) + 1
      t <- model_trade(codes[p[1], ], codes[p[2], ])
      codes[p[1], ] <- t$x
      codes[p[2], ] <- t$y
      idx[p, t$changed] <- idx[rev(p), t$changed]
    } else {
      p <- model_uniform_pair(ncol(m)) + 1
      t <- model_trade(codes[, p[1]], codes[, p[2]])
      codes[, p[1]] <- t$x
      codes[, p[2]] <- t$y
      idx[t$changed, p] <- idx[t$changed, rev(p)]
    }
    draws <- draws + 2 + t$draws
  }
  list(values = matrix(lev[codes + 1], nrow(m)), index = idx, draws = draws)
}

# Walker's alias table over weights w, built in Vose's manner: slots below and at
# or above the mean wait in last-in first-out lists (0-based prob and alias).
model_alias_build <- function(w) {
  m <- length(w)
  s <- w / sum(w) * m
  prob <- numeric(m)
  alias <- integer(m)
  small <- which(s < 1) - 1L
  large <- which(s >= 1) - 1L
  while (length(small) && length(large)) {
    a <- small[length(small)]; small <- small[-length(small)]
    b <- large[length(large)]; large <- large[-length(large)]
    prob[a + 1] <- s[a + 1]
    alias[a + 1] <- b
    s[b + 1] <- (s[b + 1] + s[a + 1]) - 1
    if (s[b + 1] < 1) small <- c(small, b) else large <- c(large, b)
  }
  for (k in c(small, large)) {
    prob[k + 1] <- 1
    alias[k + 1] <- k
  }
  list(prob = prob, alias = alias)
}

# A restricted pair of lines (1-based) within one stratum of `strata` (codes 1, 2,
# ..., or NULL): the stratum from one uniform by an alias table over the strata's
# numbers of pairs, then a uniform pair of its lines.
# With pair weights W, the strata are weighed by the sums of their pairs' weights
# and the pair within by its weight (the alias draw and its order coin).
model_strata_pair <- function(n, strata, W = NULL) {
  if (is.null(strata)) return(model_uniform_pair(n) + 1)
  members <- split(seq_len(n), factor(strata, seq_len(max(strata))))
  within <- lapply(members, function(m) if (!is.null(W)) W[m, m][upper.tri(diag(length(m)))])
  sizes <- if (is.null(W)) vapply(members, function(m) choose(length(m), 2), 0) else
    vapply(within, sum, 0)
  tab <- model_alias_build(sizes)
  S <- length(members)
  u <- runif(1, 0, S)
  k <- min(floor(u), S - 1)
  s <- if (tab$prob[k + 1] > u - k) k else tab$alias[k + 1]
  m <- members[[s + 1]]
  if (is.null(W)) return(m[model_uniform_pair(length(m)) + 1])
  # The pairs of a stratum in a-major order, as upper.tri() reads them column-wise:
  # order them by first member, then second.
  pairs <- which(upper.tri(diag(length(m))), arr.ind = TRUE)
  w <- W[m, m][pairs]
  o <- order(pairs[, 1], pairs[, 2])
  a <- model_alias_build(w[o])
  pair <- model_alias_pair(c(a, list(first = pairs[o, 1] - 1L, second = pairs[o, 2] - 1L)))
  m[pair + 1]
}

# Restricted c0cat (by = 2) or r0cat (by = 1): every line, stratum by stratum, its
# free cells shuffled downward. Returns the index form.
model_restricted_shuffle <- function(d, by, fixed, strata) {
  idx <- matrix(seq_len(prod(d)), d[1])
  n_along <- d[3 - by]
  groups <- if (is.null(strata)) list(seq_len(n_along)) else
    split(seq_len(n_along), factor(strata, seq_len(max(strata))))
  for (line in seq_len(d[by])) {
    for (g in groups) {
      cells <- if (by == 2) g + (line - 1) * d[1] else line + (g - 1) * d[1]
      cells <- cells[!fixed[cells]]
      if (length(cells) >= 2) idx[cells] <- idx[cells][model_shuffle(length(cells)) + 1]
    }
  }
  idx
}

# Restricted swapcat (budget 1) or tswapcat (budget nrow x ncol): pairs within
# strata, and an attempt touching a fixed cell fails.
model_restricted_swap <- function(V, n_iter, swaps, fixed, row_strata, col_strata,
                                  budget = 1, wt_row = NULL) {
  I <- matrix(seq_along(V), nrow(V))
  for (it in seq_len(n_iter) - 1) {
    dir <- switch(swaps, alternating = if (it %% 2 == 0) "horizontal" else "vertical", swaps)
    for (a in seq_len(budget)) {
      r <- model_strata_pair(nrow(V), row_strata, wt_row)
      c <- model_strata_pair(ncol(V), col_strata)
      if (any(fixed[r, c])) next
      s <- model_swap(V, I, r - 1, c - 1, dir)
      V <- s$V
      I <- s$I
      if (s$ok) break
    }
  }
  list(values = V, index = I)
}

# Restricted curvecat on codes (numbered as the package does, by first appearance
# in a row-major scan): the pair within a stratum, then a trade of the free
# positions of each stratum of the other dimension, copied out in order.
model_restricted_curvecat <- function(m, n_iter, swaps, fixed, row_strata, col_strata) {
  lev <- unique(as.vector(t(m)))
  codes <- matrix(match(m, lev) - 1L, nrow(m))
  idx <- matrix(seq_along(m), nrow(m))
  by_stratum <- function(n, s) if (is.null(s)) list(seq_len(n)) else
    split(seq_len(n), factor(s, seq_len(max(s))))
  for (it in seq_len(n_iter) - 1) {
    vertical <- swaps == "vertical" || (swaps == "alternating" && it %% 2 == 0)
    if (vertical) {
      p <- model_strata_pair(nrow(m), row_strata)
      for (g in by_stratum(ncol(m), col_strata)) {
        pos <- g[!fixed[p[1], g] & !fixed[p[2], g]]
        if (!length(pos)) next
        t <- model_trade(codes[p[1], pos], codes[p[2], pos])
        codes[p[1], pos] <- t$x
        codes[p[2], pos] <- t$y
        ch <- pos[t$changed]
        idx[p, ch] <- idx[rev(p), ch]
      }
    } else {
      p <- model_strata_pair(ncol(m), col_strata)
      for (g in by_stratum(nrow(m), row_strata)) {
        pos <- g[!fixed[g, p[1]] & !fixed[g, p[2]]]
        if (!length(pos)) next
        t <- model_trade(codes[pos, p[1]], codes[pos, p[2]])
        codes[pos, p[1]] <- t$x
        codes[pos, p[2]] <- t$y
        ch <- pos[t$changed]
        idx[ch, p] <- idx[ch, rev(p)]
      }
    }
  }
  list(values = matrix(lev[codes + 1], nrow(m)), index = idx)
}

# The category counts of every line (margin 1: rows, 2: columns) within each
# stratum of the other dimension, over the free cells; fixed cells count apart.
stratum_counts <- function(m, margin, strata, fixed) {
  groups <- if (is.null(strata)) rep(1L, dim(m)[3 - margin]) else strata
  v <- ifelse(fixed, paste0("fixed", seq_along(m)), as.character(m))
  lapply(split(seq_len(dim(m)[3 - margin]), groups), function(g) {
    sub <- if (margin == 1) v[, g, drop = FALSE] else v[g, , drop = FALSE]
    apply(sub, margin, function(line) paste(sort(line), collapse = "|"))
  })
}
