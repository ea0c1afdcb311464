# Statistical checks of the chains: do the randomisations visit the matrices they can
# reach as often as theory says, and are their steps what the theory assumes?
#
# For small matrices the states a chain can reach are enumerated (breadth-first over
# single checkerboard swaps, or over single curveball trades for curvecat), and the
# exact one-step transition matrix of each algorithm is built from the way it draws
# its pairs: a swapcat step draws a row pair and a column pair and attempts one
# checkerboard swap (with pair weights, a vertical step draws its rows from wt_row,
# a horizontal one its columns from wt_col, an alternating one both); a curvecat
# step draws a row pair (vertical) or a column pair (horizontal), each from its own
# weights, and deals the two lines' categories out afresh; tswapcat retries
# swapcat's attempt. Its stationary distribution is what theory predicts:
#
#   * swapcat and curvecat make symmetric moves (the same draw that takes s to t
#     takes t back to s, with the same probability), so P = t(P) and they visit
#     every state of the class equally often, with or without pair weights. With
#     swaps = "alternating" a block of two steps is Kfirst %*% Ksecond, which need
#     not be symmetric itself, but its transpose is Ksecond %*% Kfirst: the reversed
#     block runs the directions in the reverse order;
#   * tswapcat retries until a swap succeeds, within a budget of nrow x ncol
#     attempts, so it moves to each of the C(s) checkerboards of state s with
#     probability (1 - (1 - q(s))^B) / C(s), q(s) the chance that one attempt
#     succeeds: its step is not symmetric and its stationary probabilities are
#     proportional to C(s) / (1 - (1 - q(s))^B), uniform only where every state has
#     as many checkerboards;
#   * c0cat and r0cat draw every line's permutation uniformly: every permutation of
#     each column (or row) equally often in the index form, and every distinct
#     value matrix with those column (row) contents equally often in the value form.
#
# The report has four parts:
#
#   1. Symmetry of the exact steps, for every algorithm, direction and weighting:
#      max |P - t(P)| of each step, and for alternation max |t(Kf Ks) - Ks Kf|.
#   2. One step of the package against the exact kernel: from a few states s, many
#      single calls of the exported functions (two steps for "alternating", so that
#      the start direction counts), the states reached chi-squared against row s of
#      the kernel. This is what ties the kernels, which model the draws, to the code.
#   3. Long chains through null_matrices(), thinned so that successive samples are
#      correlated by less than 0.001 (from the exact transition matrix), with the
#      visit counts chi-squared against the prediction and against uniform visits;
#      c0cat and r0cat samples are independent draws from one input.
#   4. tswapcat's bias by number of checkerboards, on two binary matrices whose
#      classes are whole (15 and 51 matrices), beside swapcat and curvecat.
#   5. The restricted steps (fixed cells, row and column strata): their exact
#      one-step kernels are symmetric, and single calls follow them.
#
# Next to each class the report gives the number of matrices with the same row and
# column category counts: with three or more categories the moves need not connect
# them all, and a matrix may admit no move at all, so a chain can visit far fewer.
#
# Usage: Rscript tools/mixing.R [--samples N] [--calls N] [--seed S] [--out FILE] [--long]
#   --samples  samples per chain check (default: 400 per state, at least 20000)
#   --calls    one-step calls per start state (default 5000)
#   --long     ten times as many samples and calls
# The package must be installed (bash tools/test.sh installs it); the script uses
# its exported functions only. Exits 1 when a chain or a step departs from its own
# prediction (p < 0.001), or when a step meant to be symmetric is not.

source(file.path(dirname(c(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)),
                           commandArgs(FALSE)[match("-f", commandArgs(FALSE)) + 1])[1]), "common.R"))
usage <- "Rscript tools/mixing.R [--samples N] [--calls N] [--seed S] [--out FILE] [--long]"
long <- "--long" %in% args
scale <- if (long) 10 else 1
fixed_samples <- as.numeric(opt("--samples", NA))
n_calls <- scale * as.numeric(opt("--calls", 5000))
seed <- as.numeric(opt("--seed", 1))
out_file <- opt("--out", "")
alpha <- 0.001
# Rounding in the kernels' sums and products stays far below this.
tolerance <- 1e-12

invisible(suppressPackageStartupMessages(loadNamespace("morvane")))

# ---------------------------------------------------------------------------------
# States

state_key <- function(m, base) sum(as.vector(m) * base^(seq_along(m) - 1))

checkerboards <- function(m) {
  out <- list()
  nr <- nrow(m)
  nc <- ncol(m)
  for (r1 in 1:(nr - 1)) for (r2 in (r1 + 1):nr) for (c1 in 1:(nc - 1)) for (c2 in (c1 + 1):nc) {
    w <- m[r1, c1]
    x <- m[r1, c2]
    if (w != x && m[r2, c2] == w && m[r2, c1] == x) {
      t <- m
      t[r1, c1] <- x
      t[r1, c2] <- w
      t[r2, c1] <- w
      t[r2, c2] <- x
      out[[length(out) + 1]] <- list(rows = c(r1, r2), cols = c(c1, c2), to = t)
    }
  }
  out
}

# Every result of a curveball trade between lines x and y (rows when by_row), with the
# probability the trade gives it: the positions of each pair of categories are dealt
# out afresh, every arrangement with the lines' counts kept equally likely.
trades <- function(m, x, y, by_row) {
  a <- if (by_row) m[x, ] else m[, x]
  b <- if (by_row) m[y, ] else m[, y]
  diff <- which(a != b)
  if (!length(diff)) return(list(list(to = m, p = 1)))
  lo <- pmin(a[diff], b[diff])
  hi <- pmax(a[diff], b[diff])
  groups <- split(seq_along(diff), paste(lo, hi))
  deals <- lapply(groups, function(g) {
    k <- length(g)
    l <- sum(a[diff[g]] == lo[g])
    sets <- if (l == 0) list(integer(0)) else if (l == k) list(seq_len(k)) else
      lapply(seq_len(choose(k, l)), function(i) combn(k, l)[, i])
    lapply(sets, function(s) {
      gets_lo <- seq_len(k) %in% s
      list(pos = diff[g], a = ifelse(gets_lo, lo[g], hi[g]), b = ifelse(gets_lo, hi[g], lo[g]))
    })
  })
  combos <- as.matrix(expand.grid(lapply(deals, seq_along)))
  p <- 1 / nrow(combos)
  lapply(seq_len(nrow(combos)), function(r) {
    a2 <- a
    b2 <- b
    for (g in seq_along(deals)) {
      d <- deals[[g]][[combos[r, g]]]
      a2[d$pos] <- d$a
      b2[d$pos] <- d$b
    }
    t <- m
    if (by_row) {
      t[x, ] <- a2
      t[y, ] <- b2
    } else {
      t[, x] <- a2
      t[, y] <- b2
    }
    list(to = t, p = p)
  })
}

# The states reachable from m0 by the given moves (a function of a state returning
# the states one move away).
reachable <- function(m0, moves, base) {
  states <- list(m0)
  keys <- state_key(m0, base)
  seen <- new.env(hash = TRUE)
  assign(format(keys, scientific = FALSE), 1L, envir = seen)
  i <- 1
  while (i <= length(states)) {
    for (t in moves(states[[i]])) {
      k <- format(state_key(t, base), scientific = FALSE)
      if (is.null(seen[[k]])) {
        states[[length(states) + 1]] <- t
        assign(k, length(states), envir = seen)
      }
    }
    i <- i + 1
  }
  list(states = states, keys = vapply(states, state_key, 0, base = base))
}

swap_moves <- function(m) lapply(checkerboards(m), `[[`, "to")
trade_moves <- function(m) {
  out <- list()
  for (by_row in c(TRUE, FALSE)) {
    n <- if (by_row) nrow(m) else ncol(m)
    for (x in 1:(n - 1)) for (y in (x + 1):n) {
      out <- c(out, lapply(trades(m, x, y, by_row), `[[`, "to"))
    }
  }
  out
}

# All matrices with the row and column category counts of m (small m only).
margin_space <- function(m) {
  perms <- function(v) {
    if (length(v) <= 1) return(matrix(v, 1))
    out <- NULL
    for (i in unique(seq_along(v)[!duplicated(v)])) out <- rbind(out, cbind(v[i], perms(v[-i])))
    out
  }
  rows <- lapply(seq_len(nrow(m)), function(i) perms(m[i, ]))
  want <- apply(m, 2, function(x) paste(sort(x), collapse = " "))
  grid <- as.matrix(expand.grid(lapply(rows, function(p) seq_len(nrow(p)))))
  out <- list()
  for (g in seq_len(nrow(grid))) {
    mm <- do.call(rbind, lapply(seq_along(rows), function(i) rows[[i]][grid[g, i], ]))
    if (all(apply(mm, 2, function(x) paste(sort(x), collapse = " ")) == want)) {
      out[[length(out) + 1]] <- mm
    }
  }
  out
}

show_matrix <- function(m) paste(apply(m, 1, paste, collapse = " "), collapse = " / ")

# ---------------------------------------------------------------------------------
# Fixtures

# A matrix with its codes, the classes its moves reach, the checkerboards of every
# state and the pair weights its weighted checks use.
fixture <- function(name, m, wt_row = NULL, wt_col = NULL) {
  levels <- sort(unique(as.vector(m)))
  base <- length(levels)
  codes <- matrix(match(m, levels) - 1L, nrow(m))
  swaps <- reachable(codes, swap_moves, base)
  list(name = name, m = m, levels = levels, base = base, codes = codes, swaps = swaps,
       trades = reachable(codes, trade_moves, base), wt_row = wt_row, wt_col = wt_col,
       cb = vapply(swaps$states, function(s) length(checkerboards(s)), 0L))
}

space_of <- function(fx, algorithm) if (algorithm == "curvecat") fx$trades else fx$swaps

# A state's codes as a matrix of the fixture's values, as the package takes it.
state_values <- function(fx, codes) matrix(fx$levels[codes + 1L], nrow(codes))

# The key of every sample, given as the columns of a matrix of values.
sample_keys <- function(fx, X) {
  codes <- matrix(match(X, fx$levels) - 1L, nrow(X))
  as.vector(crossprod(codes, fx$base^(seq_len(nrow(X)) - 1)))
}

# The weights a mode reads, as the package reads them: a vertical step the row
# weights, a horizontal one the column weights, alternation both.
mode_weights <- function(fx, mode, weighted) {
  if (!weighted) return(list(row = NULL, col = NULL))
  list(row = if (mode != "horizontal") fx$wt_row, col = if (mode != "vertical") fx$wt_col)
}

weights_label <- function(mode, weighted) {
  if (!weighted) return("none")
  switch(mode, vertical = "row", horizontal = "col", alternating = "row+col")
}

modes <- c("vertical", "horizontal", "alternating")

# ---------------------------------------------------------------------------------
# Exact transition matrices, one step

# Probability of each unordered pair {a, b} of n items: uniform, or proportional to
# the upper triangle of the weight matrix W (uniform again when that is all 0).
pair_prob <- function(n, W = NULL) {
  P <- matrix(0, n, n)
  if (!is.null(W)) P[upper.tri(P)] <- W[1:n, 1:n][upper.tri(P)]
  if (sum(P) == 0) P[upper.tri(P)] <- 1
  P / sum(P)
}

index_of <- function(space, m, base) match(state_key(m, base), space$keys)

# One step of swapcat (trial = FALSE) or tswapcat (trial = TRUE). Both directions
# move the values alike (a checkerboard reads the same with its rows or its columns
# exchanged), so the mode enters only through the weights its pair draws read.
swap_kernel <- function(space, base, trial, wt_row = NULL, wt_col = NULL, mode = "vertical") {
  S <- length(space$states)
  K <- matrix(0, S, S)
  m0 <- space$states[[1]]
  nr <- nrow(m0)
  nc <- ncol(m0)
  pr <- pair_prob(nr, if (mode != "horizontal") wt_row)
  pc <- pair_prob(nc, if (mode != "vertical") wt_col)
  budget <- nr * nc
  for (s in seq_len(S)) {
    moves <- checkerboards(space$states[[s]])
    p <- vapply(moves, function(mv) pr[mv$rows[1], mv$rows[2]] * pc[mv$cols[1], mv$cols[2]], 0)
    to <- vapply(moves, function(mv) index_of(space, mv$to, base), 0L)
    q <- sum(p)
    if (trial && q > 0) {
      ok <- 1 - (1 - q)^budget
      for (i in seq_along(to)) K[s, to[i]] <- K[s, to[i]] + ok * p[i] / q
      K[s, s] <- K[s, s] + (1 - q)^budget
    } else {
      for (i in seq_along(to)) K[s, to[i]] <- K[s, to[i]] + p[i]
      K[s, s] <- K[s, s] + 1 - q
    }
  }
  K
}

# One curvecat trade between two rows (by_row) or two columns, the pair drawn from W.
curve_kernel <- function(space, base, by_row, W = NULL) {
  S <- length(space$states)
  K <- matrix(0, S, S)
  n <- if (by_row) nrow(space$states[[1]]) else ncol(space$states[[1]])
  pp <- pair_prob(n, W)
  for (s in seq_len(S)) {
    for (x in 1:(n - 1)) for (y in (x + 1):n) {
      for (tr in trades(space$states[[s]], x, y, by_row)) {
        t <- index_of(space, tr$to, base)
        K[s, t] <- K[s, t] + pp[x, y] * tr$p
      }
    }
  }
  K
}

# The one-step kernels of an interval of the algorithm in a mode, in the order the
# package runs them: one kernel for a fixed direction; for "alternating" the first
# and the second step (curvecat trades rows first, then columns; the swap family's
# two directions move the values alike and both draw from both weights, so its two
# kernels are one). Built once per fixture and option.
kernel_cache <- new.env(hash = TRUE)
step_kernels <- function(fx, algorithm, mode, weighted = FALSE) {
  key <- paste(fx$name, algorithm, mode, weighted)
  if (!is.null(kernel_cache[[key]])) return(kernel_cache[[key]])
  wt <- mode_weights(fx, mode, weighted)
  space <- space_of(fx, algorithm)
  ks <- if (algorithm == "curvecat") {
    rows <- function() curve_kernel(space, fx$base, TRUE, wt$row)
    cols <- function() curve_kernel(space, fx$base, FALSE, wt$col)
    switch(mode, vertical = list(rows()), horizontal = list(cols()),
           alternating = list(rows(), cols()))
  } else {
    K <- swap_kernel(space, fx$base, algorithm == "tswapcat", wt$row, wt$col, mode)
    if (mode == "alternating") list(K, K) else list(K)
  }
  assign(key, ks, envir = kernel_cache)
  ks
}

block_kernel <- function(ks) Reduce(`%*%`, ks)

stationary <- function(K) {
  e <- eigen(t(K))
  v <- Re(e$vectors[, which.min(Mod(e$values - 1))])
  v / sum(v)
}

second_eigen_modulus <- function(K) {
  mods <- sort(Mod(eigen(K, only.values = TRUE)$values), decreasing = TRUE)
  if (length(mods) < 2) 0 else mods[2]
}

asymmetry <- function(K) max(abs(K - t(K)))

# ---------------------------------------------------------------------------------
# Tests

chisq <- function(counts, p) {
  e <- sum(counts) * p
  stat <- sum((counts - e)^2 / e)
  df <- length(p) - 1
  # A class of one state: every sample is that state (any other would have stopped
  # the run as outside the class), which is all there is to test.
  list(stat = stat, df = df, p = if (df == 0) 1 else pchisq(stat, df, lower.tail = FALSE))
}

# The same test with the cells expected fewer than 5 times pooled into one, so that
# the rare moves of a step do not carry the statistic.
pooled_chisq <- function(counts, p) {
  small <- sum(counts) * p < 5
  if (sum(small) > 1) {
    counts <- c(counts[!small], sum(counts[small]))
    p <- c(p[!small], sum(p[small]))
  }
  chisq(counts, p)
}

failures <- 0

# ---------------------------------------------------------------------------------
# 1. Symmetry of the exact steps

symmetry_rows <- list()

check_symmetry <- function(fx) {
  for (weighted in c(FALSE, TRUE)) for (algorithm in c("swapcat", "curvecat", "tswapcat")) {
    for (mode in modes) {
      ks <- step_kernels(fx, algorithm, mode, weighted)
      S <- nrow(ks[[1]])
      step_gap <- max(vapply(ks, asymmetry, 0))
      B <- block_kernel(ks)
      reversal_gap <- if (length(ks) == 2) max(abs(t(B) - ks[[2]] %*% ks[[1]])) else NA
      pi <- stationary(B)
      # Detailed balance against the chain's own stationary distribution: what a
      # reversal needs when the distribution is not uniform.
      balance <- max(vapply(ks, function(K) asymmetry(pi * K), 0))
      symmetric <- step_gap < tolerance && (is.na(reversal_gap) || reversal_gap < tolerance)
      verdict <- if (algorithm == "tswapcat") {
        if (symmetric) "symmetric here (every state as many checkerboards)" else
          "not symmetric, as predicted"
      } else if (symmetric) "symmetric: holds" else "symmetric: FAILS"
      if (algorithm != "tswapcat" && !symmetric) failures <<- failures + 1
      symmetry_rows[[length(symmetry_rows) + 1]] <<- data.frame(
        matrix = fx$name, algorithm = algorithm, mode = mode,
        weights = weights_label(mode, weighted), states = S, step_gap = step_gap,
        reversal_gap = reversal_gap, block_gap = asymmetry(B), balance = balance,
        pi_ratio = max(pi) / min(pi), tv = sum(abs(pi - 1 / S)) / 2, verdict = verdict,
        stringsAsFactors = FALSE)
      cat(sprintf("  %-8s %-9s %-11s %-7s states %4d  max|P-t(P)| %8.2g  reversal %8.2g  %s\n",
                  fx$name, algorithm, mode, weights_label(mode, weighted), S, step_gap,
                  reversal_gap, verdict))
    }
  }
}

# ---------------------------------------------------------------------------------
# 2. One step of the package against the exact kernel

one_step_rows <- list()

# A few start states: x itself, and the state with the most states one step away.
one_step_starts <- function(B) unique(c(1L, which.max(rowSums(B > 0))))

check_one_step <- function(fx) {
  for (weighted in c(FALSE, TRUE)) for (algorithm in c("swapcat", "curvecat", "tswapcat")) {
    run <- getExportedValue("morvane", algorithm)
    space <- space_of(fx, algorithm)
    for (mode in modes) {
      ks <- step_kernels(fx, algorithm, mode, weighted)
      B <- block_kernel(ks)
      n_iter <- length(ks)
      wt <- mode_weights(fx, mode, weighted)
      for (s in one_step_starts(B)) {
        x <- state_values(fx, space$states[[s]])
        X <- vapply(seq_len(n_calls), function(i) {
          as.vector(run(x, n_iter, swaps = mode, wt_row = wt$row, wt_col = wt$col))
        }, vector(typeof(x), length(x)))
        idx <- match(sample_keys(fx, X), space$keys)
        counts <- tabulate(idx, length(space$keys))
        impossible <- anyNA(idx) || any(counts[B[s, ] == 0] > 0)
        support <- B[s, ] > 0
        v <- pooled_chisq(counts[support], B[s, support])
        ok <- !impossible && v$p >= alpha
        if (!ok) failures <<- failures + 1
        verdict <- if (impossible) "reached a state the step cannot reach: FAILS" else
          if (ok) "matches the kernel" else "departs from the kernel: FAILS"
        one_step_rows[[length(one_step_rows) + 1]] <<- data.frame(
          matrix = fx$name, algorithm = algorithm, mode = mode,
          weights = weights_label(mode, weighted), start = s, steps = n_iter,
          reached = sum(counts > 0), possible = sum(support), calls = n_calls,
          chi2 = v$stat, df = v$df, p = v$p, verdict = verdict, stringsAsFactors = FALSE)
        cat(sprintf("  %-8s %-9s %-11s %-7s from state %3d: %3d of %3d reached  chi2 %7.1f  df %3d  p %-8.3g %s\n",
                    fx$name, algorithm, mode, weights_label(mode, weighted), s,
                    sum(counts > 0), sum(support), v$stat, v$df, v$p, verdict))
      }
    }
  }
}

# ---------------------------------------------------------------------------------
# 3. Long chains

# The keys of n samples of a chain through null_matrices(), after a burn-in of 20
# intervals. A frozen chain warns that every sample is x, which here is the point.
run_chain <- function(fx, algorithm, mode, thin, n, wt) {
  a <- withCallingHandlers(
    morvane::null_matrices(fx$m, n, algorithm, burnin = 20 * thin, thin = thin,
                           swaps = mode, wt_row = wt$row, wt_col = wt$col),
    morvane_warning_frozen = function(w) invokeRestart("muffleWarning"))
  sample_keys(fx, matrix(a, ncol = n))
}

rows <- list()
notes <- character(0)
classes <- character(0)
# The visit counts of every chain, by "matrix algorithm mode", for the bias tables.
visits <- list()

# `states` is the size of the class the chain visits, `all` the number of matrices
# with the same counts that the algorithm keeps (equal for the line shuffles).
record <- function(matrix_name, algorithm, mode, states, all, samples, thin, vs_uniform,
                   vs_theory, theory_uniform, bias = "") {
  holds <- vs_uniform$p >= alpha
  matches <- vs_theory$p >= alpha
  verdict <- if (states == 1) {
    "no move possible: every sample is x"
  } else if (theory_uniform) {
    if (holds) "uniform: holds" else "uniform: FAILS"
  } else {
    paste0(if (holds) "uniform not rejected" else "not uniform",
           if (matches) ", as predicted" else ", and departs from the prediction")
  }
  if (!matches) failures <<- failures + 1
  rows[[length(rows) + 1]] <<- data.frame(
    matrix = matrix_name, algorithm = algorithm, mode = mode, states = states, all = all,
    samples = samples, thin = thin, chi2 = round(vs_uniform$stat, 1), df = vs_uniform$df,
    p = signif(vs_uniform$p, 3), p_theory = signif(vs_theory$p, 3), verdict = verdict,
    stringsAsFactors = FALSE)
  if (nzchar(bias)) notes <<- c(notes, bias)
  cat(sprintf("  %-9s %-11s %-8s states %5d of %5d  chi2 %9.1f  df %5d  p %-9.3g  %s\n",
              algorithm, mode, matrix_name, states, all, vs_uniform$stat, vs_uniform$df,
              vs_uniform$p, verdict))
}

samples_for <- function(S, minimum = 20000) {
  if (!is.na(fixed_samples)) return(fixed_samples)
  scale * max(minimum, 400 * S)
}

mode_label <- function(mode, weighted) {
  if (!weighted) return(mode)
  paste0(switch(mode, vertical = "vert", horizontal = "horiz", alternating = "alt"), "+wt")
}

check_chains <- function(fx) {
  all_states <- margin_space(fx$codes)
  classes <<- c(classes, sprintf(
    paste("%s: %d x %d, %d categories; %d matrices have its row and column category",
          "counts, %d of them reachable by checkerboard swaps, %d by curveball trades."),
    fx$name, nrow(fx$m), ncol(fx$m), fx$base, length(all_states), length(fx$swaps$states),
    length(fx$trades$states)))
  all_keys <- vapply(all_states, state_key, 0, base = fx$base)
  unreached <- all_states[!all_keys %in% c(fx$swaps$keys, fx$trades$keys)]
  if (length(unreached)) {
    # Swaps and two-line trades do not connect every matrix with the same category
    # counts once there are three categories; a few examples are enough to see it.
    shown <- unreached[seq_len(min(3, length(unreached)))]
    classes <<- c(classes, sprintf(
      "  %d of them never produced from %s by any chain here, for example %s.",
      length(unreached), fx$name,
      paste(vapply(shown, function(a) show_matrix(state_values(fx, a)), ""),
            collapse = "; ")))
  }
  for (weighted in c(FALSE, if (!is.null(fx$wt_row)) TRUE)) {
    for (algorithm in c("swapcat", "tswapcat", "curvecat")) {
      space <- space_of(fx, algorithm)
      S <- length(space$states)
      for (mode in modes) {
        label <- mode_label(mode, weighted)
        K <- block_kernel(step_kernels(fx, algorithm, mode, weighted))
        per_step <- if (mode == "alternating") 2 else 1
        lambda <- second_eigen_modulus(K)
        steps <- if (lambda < 1e-12) 1 else ceiling(log(1e-3) / log(lambda))
        thin <- as.integer(steps * per_step)
        pi_theory <- stationary(K)
        theory_uniform <- max(abs(pi_theory * S - 1)) < 1e-9
        n <- samples_for(S)
        idx <- match(run_chain(fx, algorithm, mode, thin, n,
                               mode_weights(fx, mode, weighted)), space$keys)
        if (anyNA(idx)) stop(algorithm, " reached a state outside its class")
        counts <- tabulate(idx, S)
        visits[[paste(fx$name, algorithm, label)]] <<- list(counts = counts, pi = pi_theory)
        vu <- chisq(counts, rep(1 / S, S))
        vt <- chisq(counts, pi_theory)
        bias <- ""
        if (!theory_uniform) {
          obs <- counts / n
          bias <- sprintf(paste(
            "%s %s on %s: predicted stationary probabilities run from %.4f to %.4f (ratio %.2f; uniform is %.4f);",
            "observed frequencies from %.4f to %.4f (ratio %.2f). Total variation from uniform:",
            "predicted %.4f, observed %.4f. States with more checkerboards are visited more often",
            "(correlation of frequency with checkerboard count: %.2f)."),
            algorithm, label, fx$name, min(pi_theory), max(pi_theory),
            max(pi_theory) / min(pi_theory), 1 / S, min(obs), max(obs), max(obs) / min(obs),
            sum(abs(pi_theory - 1 / S)) / 2, sum(abs(obs - 1 / S)) / 2,
            if (algorithm == "curvecat") NA else cor(obs, fx$cb))
        }
        record(fx$name, algorithm, label, S, length(all_states), n, thin, vu, vt,
               theory_uniform, bias)
      }
    }
  }
}

# c0cat and r0cat: independent draws from one input through null_matrices(), value
# form and index form.
check_shuffles <- function(fx) {
  m <- fx$m
  nr <- nrow(m)
  nc <- ncol(m)
  for (algorithm in c("c0cat", "r0cat")) {
    by_col <- algorithm == "c0cat"
    line_len <- if (by_col) nr else nc
    n_lines <- if (by_col) nc else nr
    # Value form: every distinct arrangement of each line's categories.
    lines <- if (by_col) split(m, col(m)) else split(m, row(m))
    distinct <- prod(vapply(lines, function(v) factorial(length(v)) / prod(factorial(table(v))), 0))
    S_index <- factorial(line_len)^n_lines
    for (form in c("values", "index")) {
      S <- if (form == "values") distinct else S_index
      per_state <- if (form == "values") 400 else 20
      n <- if (!is.na(fixed_samples)) fixed_samples else scale * max(20000, per_state * S)
      X <- matrix(morvane::null_matrices(m, n, algorithm, output = form), ncol = n)
      if (form == "values") {
        keys <- sample_keys(fx, X)
      } else {
        # Rank of each line's permutation, then one number for the whole matrix.
        X <- t(X)
        cell <- matrix(seq_len(nr * nc), nr, nc)
        ranks <- matrix(0, n, n_lines)
        all_perms <- function(k) {
          if (k == 1) return(matrix(1L, 1, 1))
          p <- all_perms(k - 1)
          do.call(rbind, lapply(seq_len(k), function(pos) {
            t(apply(p, 1, function(r) append(r, k, after = pos - 1)))
          }))
        }
        P <- all_perms(line_len)
        pkey <- as.vector((P - 1) %*% line_len^(seq_len(line_len) - 1))
        for (l in seq_len(n_lines)) {
          cells <- if (by_col) cell[, l] else cell[l, ]
          local_pos <- matrix(match(X[, cells], cells), n)
          ranks[, l] <- match(as.vector((local_pos - 1) %*% line_len^(seq_len(line_len) - 1)), pkey)
        }
        keys <- as.vector((ranks - 1) %*% factorial(line_len)^(seq_len(n_lines) - 1))
      }
      seen <- sort(unique(keys))
      if (length(seen) > S) stop(algorithm, " gave more distinct results than there are")
      counts <- c(tabulate(match(keys, seen), length(seen)), rep(0, S - length(seen)))
      v <- chisq(counts, rep(1 / S, S))
      record(fx$name, algorithm, form, S, S, n, 1L, v, v, TRUE)
    }
  }
}

# ---------------------------------------------------------------------------------
# 4. tswapcat's bias by number of checkerboards

# The probability of one matrix, by its number of checkerboards, in the vertical
# chains of a fixture: tswapcat's exact stationary probability and the observed
# frequencies of the three chains (curvecat's class matched to the swaps' by key).
bias_table <- function(fx) {
  S <- length(fx$swaps$states)
  get <- function(algorithm) visits[[paste(fx$name, algorithm, "vertical")]]
  tsw <- get("tswapcat")
  n <- sum(tsw$counts)
  freq <- function(v, keys) (v$counts / sum(v$counts))[match(fx$swaps$keys, keys)]
  by_cb <- function(v) as.vector(tapply(v, fx$cb, mean))
  cbs <- sort(unique(fx$cb))
  tab <- data.frame(
    checkerboards = cbs, matrices = as.vector(table(fx$cb)),
    tswapcat_exact = by_cb(tsw$pi), tswapcat = by_cb(freq(tsw, fx$swaps$keys)),
    swapcat = by_cb(freq(get("swapcat"), fx$swaps$keys)),
    curvecat = by_cb(freq(get("curvecat"), fx$trades$keys)))
  p_uniform <- function(algorithm) {
    counts <- get(algorithm)$counts
    chisq(counts, rep(1 / length(counts), length(counts)))$p
  }
  c(sprintf("%s: %d x %d binary, %s; %d reachable matrices (uniform %.4f = 1/%d); vertical chains, %.0f samples each.",
            fx$name, nrow(fx$m), ncol(fx$m), show_matrix(fx$m), S, 1 / S, S, n),
    sprintf("  %13s %8s %14s %9s %9s %9s", "checkerboards", "matrices", "tswapcat exact",
            "tswapcat", "swapcat", "curvecat"),
    with(tab, sprintf("  %13d %8d %14.4f %9.4f %9.4f %9.4f", checkerboards, matrices,
                      tswapcat_exact, tswapcat, swapcat, curvecat)),
    sprintf(paste("  tswapcat visits a matrix with %d checkerboards %.2f times as often as one",
                  "with %d (exact %.2f); chi-square against uniform: tswapcat p = %.3g,",
                  "swapcat p = %.3g, curvecat p = %.3g."),
            max(cbs), tail(tab$tswapcat, 1) / tab$tswapcat[1], min(cbs),
            tail(tab$tswapcat_exact, 1) / tab$tswapcat_exact[1], p_uniform("tswapcat"),
            p_uniform("swapcat"), p_uniform("curvecat")))
}

# ---------------------------------------------------------------------------------

set.seed(seed)
start <- Sys.time()
binary <- matrix(c(1L, 1L, 0L, 0L,
                   1L, 0L, 1L, 0L,
                   0L, 1L, 0L, 1L), 3, byrow = TRUE)
# Row and column sums 2, 2, 2, 1: 51 matrices, with 9 to 12 checkerboards each.
binary4 <- matrix(c(1L, 1L, 0L, 0L,
                    1L, 0L, 1L, 0L,
                    0L, 1L, 1L, 0L,
                    0L, 0L, 0L, 1L), 4, byrow = TRUE)
three <- matrix(c(2L, 1L, 3L, 1L,
                  1L, 3L, 2L, 1L,
                  3L, 2L, 1L, 2L), 3, byrow = TRUE)
three4 <- matrix(c(1L, 2L, 3L, 1L,
                   2L, 3L, 1L, 2L,
                   3L, 1L, 2L, 3L,
                   1L, 1L, 2L, 3L), 4, byrow = TRUE)
# Three categories where the moves leave most matrices with the same counts out: no
# swap or trade applies to `frozen` at all (35 other matrices share its counts), and
# from `split` the chains visit 24 of the 36.
frozen <- matrix(c(1L, 2L, 3L, 1L,
                   2L, 3L, 1L, 2L,
                   3L, 1L, 2L, 3L), 3, byrow = TRUE)
split <- rbind(c(1L, 1L, 2L, 3L),
               c(2L, 3L, 3L, 1L),
               c(3L, 2L, 1L, 2L))
# Pair weights, all positive so that the weighted chains still reach the whole class.
weights <- matrix(c(0, 1, 4,
                    1, 0, 2,
                    4, 2, 0), 3, 3)
weights4 <- matrix(0, 4, 4)
weights4[upper.tri(weights4)] <- c(1, 3, 2, 0.5, 5, 1)
weights4 <- weights4 + t(weights4)
# Another set for three4's rows, and for the columns one with 10 below the diagonal,
# which no draw must read.
weights4_row <- matrix(0, 4, 4)
weights4_row[upper.tri(weights4_row)] <- c(2, 1, 4, 1, 0.5, 3)
weights4_row <- weights4_row + t(weights4_row)
weights4_col <- weights4
weights4_col[lower.tri(weights4_col)] <- 10

fx <- list(
  binary = fixture("binary", binary, weights, weights4_col),
  binary4 = fixture("binary4", binary4),
  three = fixture("three", three, weights, weights4_col),
  three4 = fixture("three4", three4, weights4_row, weights4_col),
  frozen = fixture("frozen", frozen),
  split = fixture("split", split))

cat("Symmetry of the exact steps:\n")
for (name in c("binary", "binary4", "three", "three4")) check_symmetry(fx[[name]])
cat(sprintf("One step of the package against the kernel (%.0f calls per start state):\n",
            n_calls))
for (name in c("three", "three4")) check_one_step(fx[[name]])
cat("Chains (p: chi-square against the uniform distribution on the reachable class):\n")
for (name in c("binary", "binary4", "three", "three4", "frozen", "split")) {
  check_chains(fx[[name]])
}
cat("Column and row shuffles (independent draws):\n")
check_shuffles(fx$three)
check_shuffles(fx$binary)

sym <- do.call(rbind, symmetry_rows)
fmt_gap <- function(x) ifelse(is.na(x), "-", sprintf("%.1e", x))
symmetry_lines <- c(
  sprintf("%-8s %-9s %-11s %-7s %6s %9s %9s %9s %9s %7s %7s  %s", "matrix", "algorithm",
          "mode", "weights", "states", "step", "reversal", "block", "balance", "pi_max",
          "tv", "verdict"),
  with(sym, sprintf("%-8s %-9s %-11s %-7s %6d %9s %9s %9s %9s %7.3f %7.4f  %s", matrix,
                    algorithm, mode, weights, states, fmt_gap(step_gap),
                    fmt_gap(reversal_gap), fmt_gap(block_gap), fmt_gap(balance), pi_ratio,
                    tv, verdict)))
sym_uniform <- sym[sym$algorithm != "tswapcat", ]
sym_trial <- sym[sym$algorithm == "tswapcat", ]
one <- do.call(rbind, one_step_rows)
one_step_lines <- c(
  sprintf("%-7s %-9s %-11s %-7s %5s %5s %7s %8s %7s %4s %9s  %s", "matrix", "algorithm",
          "mode", "weights", "start", "steps", "reached", "possible", "chi2", "df", "p",
          "verdict"),
  with(one, sprintf("%-7s %-9s %-11s %-7s %5d %5d %7d %8d %7.1f %4d %9.3g  %s", matrix,
                    algorithm, mode, weights, start, steps, reached, possible, chi2, df, p,
                    verdict)))

table_all <- do.call(rbind, rows)
elapsed <- as.numeric(difftime(Sys.time(), start, units = "secs"))
table_lines <- c(
  sprintf("%-7s %-9s %-11s %6s %6s %7s %5s %9s %6s %9s %9s  %s", "matrix", "algorithm",
          "mode", "states", "all", "samples", "thin", "chi2", "df", "p", "p_theory",
          "verdict"),
  with(table_all, sprintf("%-7s %-9s %-11s %6d %6d %7.0f %5d %9.1f %6d %9.3g %9.3g  %s",
                          matrix, algorithm, mode, states, all, samples, thin, chi2, df, p,
                          p_theory, verdict)))
weight_line <- function(W) paste(W[upper.tri(W)], collapse = ", ")
lines <- c(
  "Mixing report", "",
  sprintf("seed %.0f; verdicts at p < %g; symmetry to %g; %.0f s", seed, alpha, tolerance,
          elapsed), "",
  "Matrices:",
  sprintf("  %-8s %s", paste0(names(fx), ":"),
          vapply(fx, function(f) show_matrix(f$m), "")),
  sprintf("  weights on 3 rows (pairs 12, 13, 23): %s", weight_line(weights)),
  sprintf("  weights on 4 columns (pairs 12, 13, 23, 14, 24, 34): %s, with 10 below the diagonal, which no draw reads",
          weight_line(weights4_col)),
  sprintf("  weights on three4's 4 rows: %s", weight_line(weights4_row)),
  "", "Classes:", paste0("  ", classes), "",
  "1. Symmetry of the exact steps", "",
  "step: max |P - t(P)| over the steps of an interval; reversal (alternation only):",
  "max |t(Kf Ks) - Ks Kf|, Kf and Ks the first and second step as the package runs them",
  "(swapcat and tswapcat start horizontal, curvecat vertical; the swap family's two",
  "directions move the values alike and draw from both weights, so its Kf and Ks are",
  "one); block: max |B - t(B)| of the interval's kernel B; balance: max |D P - t(D P)|",
  "with D the diagonal of the stationary distribution of B (detailed balance); pi_max:",
  "the largest stationary probability over the smallest; tv: total variation of the",
  "stationary distribution from uniform. weights: the pair weights the mode reads.", "",
  symmetry_lines, "",
  sprintf(paste("swapcat and curvecat: %d kernels, every step symmetric to %.1e at worst, every",
                "reversal to %.1e; stationary distributions uniform to %.1e in total variation."),
          nrow(sym_uniform), max(sym_uniform$step_gap),
          max(sym_uniform$reversal_gap, na.rm = TRUE), max(sym_uniform$tv)),
  sprintf(paste("tswapcat: max |P - t(P)| from %.3g to %.3g, stationary probabilities up to",
                "%.2f times apart, total variation from uniform up to %.3f; it keeps detailed",
                "balance with its own stationary distribution (to %.1e)."),
          min(sym_trial$step_gap), max(sym_trial$step_gap), max(sym_trial$pi_ratio),
          max(sym_trial$tv), max(sym_trial$balance)), "",
  "2. One step of the package against the exact kernel", "",
  sprintf(paste("From each start state (1 is the matrix itself), %.0f calls of the exported",
                "function with n_iter = steps (2 for \"alternating\", both directions in the",
                "package's order); chi2 against the row of the kernel, cells expected fewer",
                "than 5 times pooled; reached and possible: states seen and states of",
                "positive probability."), n_calls), "",
  one_step_lines, "",
  "3. Long chains", "",
  "states is the size of the class the chain visits from the matrix, all the number of",
  "matrices with the same row and column category counts (for c0cat and r0cat, with",
  "the same column or row contents).",
  "p is the chi-square test against uniform visits of the reachable class; p_theory",
  "against the exact stationary distribution of the algorithm's transition matrix",
  "(the same test where theory predicts uniform visits). thin is the number of",
  "iterations per sample; c0cat and r0cat samples are independent calls. +wt: the",
  "pair weights above, those the mode reads.", "",
  table_lines, "",
  "Bias of tswapcat:", paste0("  ", notes), "",
  "4. tswapcat's bias by number of checkerboards", "",
  "The probability of one matrix, averaged over the matrices with as many checkerboards:",
  "tswapcat's exact stationary probability, and the observed frequency in the vertical",
  "chains of section 3.", "",
  bias_table(fx$binary), "",
  bias_table(fx$binary4), "",
  sprintf("mixing: %d symmetry checks, %d one-step checks, %d chain checks; %d departing from their prediction",
          nrow(sym), nrow(one), nrow(table_all), failures))
# ---------------------------------------------------------------------------------
# 5. Restricted steps: fixed cells and strata
#
# The restricted swapcat attempt draws its rows within one row stratum and its
# columns within one column stratum (the stratum by its number of pairs, so every
# unordered pair within a stratum is equally likely) and fails when it touches a
# fixed cell; the restricted curvecat trade draws its pair within a stratum and
# deals the free positions of each stratum of the other dimension apart. Their
# exact one-step kernels over the class reached from x must be symmetric, and
# single calls of the package must follow them.

strata_pairs <- function(n, strata) {
  if (is.null(strata)) strata <- rep(1L, n)
  out <- list()
  for (a in seq_len(n - 1)) for (b in (a + 1):n) if (strata[a] == strata[b]) out[[length(out) + 1]] <- c(a, b)
  out
}

restricted_swaps <- function(m, r) {
  out <- list()
  for (rp in strata_pairs(nrow(m), r$row_strata)) for (cp in strata_pairs(ncol(m), r$col_strata)) {
    if (any(r$fixed[rp, cp])) next
    s <- m[rp, cp]
    if (s[1, 1] != s[1, 2] && s[1, 1] == s[2, 2] && s[1, 2] == s[2, 1]) {
      t <- m
      t[rp, cp] <- s[, 2:1]
      out[[length(out) + 1]] <- list(to = t, rows = rp, cols = cp)
    }
  }
  out
}

# Every result of a restricted trade between lines x and y, with its probability:
# the free positions of each stratum of the other dimension are traded apart.
restricted_trades <- function(m, x, y, by_row, r) {
  n_pos <- if (by_row) ncol(m) else nrow(m)
  other <- if (by_row) r$col_strata else r$row_strata
  if (is.null(other)) other <- rep(1L, n_pos)
  free <- if (by_row) !r$fixed[x, ] & !r$fixed[y, ] else !r$fixed[, x] & !r$fixed[, y]
  results <- list(list(to = m, p = 1))
  for (g in unique(other)) {
    pos <- which(other == g & free)
    if (!length(pos)) next
    next_results <- list()
    for (res in results) {
      a <- if (by_row) res$to[x, pos] else res$to[pos, x]
      b <- if (by_row) res$to[y, pos] else res$to[pos, y]
      for (tr in trades(rbind(a, b), 1, 2, TRUE)) {
        t <- res$to
        if (by_row) {
          t[x, pos] <- tr$to[1, ]
          t[y, pos] <- tr$to[2, ]
        } else {
          t[pos, x] <- tr$to[1, ]
          t[pos, y] <- tr$to[2, ]
        }
        next_results[[length(next_results) + 1]] <- list(to = t, p = res$p * tr$p)
      }
    }
    results <- next_results
  }
  results
}

restricted_trade_moves <- function(m, r) {
  out <- list()
  for (by_row in c(TRUE, FALSE)) {
    strata <- if (by_row) r$row_strata else r$col_strata
    for (p in strata_pairs(if (by_row) nrow(m) else ncol(m), strata)) {
      out <- c(out, lapply(restricted_trades(m, p[1], p[2], by_row, r), `[[`, "to"))
    }
  }
  out
}

restricted_kernel <- function(space, base, algorithm, r, by_row = TRUE) {
  S <- length(space$states)
  K <- matrix(0, S, S)
  m0 <- space$states[[1]]
  for (s in seq_len(S)) {
    m <- space$states[[s]]
    if (algorithm == "swapcat") {
      p_pair <- 1 / (length(strata_pairs(nrow(m0), r$row_strata)) *
                       length(strata_pairs(ncol(m0), r$col_strata)))
      moves <- restricted_swaps(m, r)
      for (mv in moves) {
        t <- index_of(space, mv$to, base)
        K[s, t] <- K[s, t] + p_pair
      }
      K[s, s] <- K[s, s] + 1 - length(moves) * p_pair
    } else {
      pairs <- strata_pairs(if (by_row) nrow(m0) else ncol(m0),
                            if (by_row) r$row_strata else r$col_strata)
      for (p in pairs) for (tr in restricted_trades(m, p[1], p[2], by_row, r)) {
        t <- index_of(space, tr$to, base)
        K[s, t] <- K[s, t] + tr$p / length(pairs)
      }
    }
  }
  K
}

restricted_rows <- list()

check_restricted <- function(name, m, r) {
  levels <- sort(unique(as.vector(m)))
  base <- length(levels)
  codes <- matrix(match(m, levels) - 1L, nrow(m))
  fxr <- list(levels = levels, base = base)
  for (algorithm in c("swapcat", "curvecat")) {
    moves <- if (algorithm == "swapcat") function(s) lapply(restricted_swaps(s, r), `[[`, "to") else
      function(s) restricted_trade_moves(s, r)
    space <- reachable(codes, moves, base)
    kernels <- if (algorithm == "swapcat") list(vertical = restricted_kernel(space, base, algorithm, r)) else
      list(vertical = restricted_kernel(space, base, algorithm, r, TRUE),
           horizontal = restricted_kernel(space, base, algorithm, r, FALSE))
    run <- getExportedValue("morvane", algorithm)
    for (mode in names(kernels)) {
      K <- kernels[[mode]]
      asym <- asymmetry(K)
      s <- which.max(rowSums(K > 0))
      x <- matrix(levels[space$states[[s]] + 1L], nrow(m))
      X <- vapply(seq_len(n_calls), function(i) {
        as.vector(run(x, 1, swaps = mode, fixed = r$fixed, row_strata = r$row_strata,
                      col_strata = r$col_strata))
      }, vector(typeof(x), length(x)))
      idx <- match(sample_keys(fxr, X), space$keys)
      counts <- tabulate(idx, length(space$keys))
      support <- K[s, ] > 0
      impossible <- anyNA(idx) || any(counts[!support] > 0)
      v <- pooled_chisq(counts[support], K[s, support])
      ok <- asym <= tolerance && !impossible && v$p >= alpha
      if (!ok) failures <<- failures + 1
      restricted_rows[[length(restricted_rows) + 1]] <<- sprintf(
        "  %-16s %-8s %-10s class %3d  max|P - t(P)| %.1e  one step from state %2d: %2d of %2d reached  chi2 %6.1f  df %2d  p %-6.3g %s",
        name, algorithm, mode, length(space$states), asym, s, sum(counts > 0), sum(support),
        v$stat, v$df, v$p, if (ok) "symmetric, matches" else "FAILS")
      cat(restricted_rows[[length(restricted_rows)]], "\n")
    }
  }
}

cat("Restricted steps (fixed cells and strata):\n")
fixed3 <- matrix(FALSE, 4, 4)
fixed3[1, 1] <- fixed3[3, 2] <- TRUE
check_restricted("three4 fixed", three4, list(fixed = fixed3))
# 6 x 4 matrices whose strata leave classes worth the name: binary6 with its rows in
# two strata of three reaches 225 matrices; three6 with strata of rows and of
# columns, 8.
binary6 <- rbind(c(1L, 1L, 0L, 0L), c(1L, 0L, 1L, 0L), c(0L, 1L, 0L, 1L),
                 c(1L, 1L, 0L, 0L), c(0L, 1L, 1L, 0L), c(0L, 0L, 1L, 1L))
three6 <- rbind(c(1L, 2L, 3L, 1L), c(2L, 1L, 1L, 3L), c(3L, 3L, 2L, 1L),
                c(1L, 2L, 2L, 3L), c(2L, 3L, 1L, 1L), c(3L, 1L, 3L, 2L))
halves <- c(1, 1, 1, 2, 2, 2)
fixed_b6 <- matrix(FALSE, 6, 4)
fixed_b6[2, 3] <- TRUE
check_restricted("binary6 strata", binary6, list(fixed = matrix(FALSE, 6, 4), row_strata = halves))
check_restricted("binary6 both", binary6, list(fixed = fixed_b6, row_strata = halves))
check_restricted("three6 strata", three6, list(fixed = matrix(FALSE, 6, 4), row_strata = halves,
                                               col_strata = c(1, 1, 2, 2)))
lines <- c(lines, "",
  "5. Restricted steps: fixed cells and strata", "",
  "The exact one-step kernel of each restricted step over the class it reaches from x",
  "(symmetric: max |P - t(P)| at rounding), and single calls of the package from the",
  "state with the most moves chi-squared against that kernel's row.", "",
  unlist(restricted_rows))
cat("", lines, sep = "\n")
if (nzchar(out_file)) writeLines(lines, out_file)
quit(status = if (failures > 0) 1 else 0)
