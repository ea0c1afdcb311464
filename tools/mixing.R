# Statistical checks of the chains: do the randomisations visit the matrices they can
# reach as often as theory says?
#
# For small matrices the states a chain can reach are enumerated (breadth-first over
# single checkerboard swaps, or over single curveball trades for curvecat), and the
# exact one-iteration transition matrix of each algorithm is built from the way it
# draws its pairs. Its stationary distribution is what theory predicts:
#
#   * swapcat and curvecat make symmetric moves (the same draw that takes s to t
#     takes t back to s, with the same probability), so they visit every state of
#     the class equally often, with or without pair weights;
#   * tswapcat retries until a swap succeeds, within a budget of nrow x ncol
#     attempts, so it moves to each of the C(s) checkerboards of state s with
#     probability (1 - (1 - q(s))^B) / C(s), q(s) the chance that one attempt
#     succeeds: its stationary probabilities are proportional to
#     C(s) / (1 - (1 - q(s))^B), uniform only where every state has as many
#     checkerboards;
#   * c0cat and r0cat draw every line's permutation uniformly: every permutation of
#     each column (or row) equally often in the index form, and every distinct
#     value matrix with those column (row) contents equally often in the value form.
#
# The chains then run through the package, long and thinned (the thinning is chosen
# from the exact transition matrix so that successive samples are correlated by less
# than 0.001), and the visit counts are compared with the prediction and with the
# uniform distribution by chi-square tests. c0cat and r0cat calls are independent
# draws from one input.
#
# Next to each class the report gives the number of matrices with the same row and
# column category counts: with three or more categories the moves need not connect
# them all, and a matrix may admit no move at all, so a chain can visit far fewer.
#
# Usage: Rscript tools/mixing.R [--samples N] [--seed S] [--out FILE] [--long]
#   --samples  samples per check (default: 400 per state, at least 20000 for chains)
#   --long     ten times as many samples
# The package must be installed (bash tools/test.sh installs it). Exits 1 when a
# chain departs from its own prediction (p < 0.001).

args <- commandArgs(trailingOnly = TRUE)
# The value after flag `name`; a flag given last, or followed by another flag, has none.
opt <- function(name, default) {
  i <- match(name, args)
  if (is.na(i)) return(default)
  if (i == length(args) || startsWith(args[[i + 1]], "--")) {
    stop(name, " needs a value: Rscript tools/mixing.R [--samples N] [--seed S] ",
         "[--out FILE] [--long]", call. = FALSE)
  }
  args[[i + 1]]
}
long <- "--long" %in% args
scale <- if (long) 10 else 1
fixed_samples <- as.numeric(opt("--samples", NA))
seed <- as.numeric(opt("--seed", 1))
out_file <- opt("--out", "")
alpha <- 0.001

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
# Exact transition matrices, one iteration

# Probability of each unordered pair {a, b} of n items: uniform, or proportional to
# the upper triangle of the weight matrix W.
pair_prob <- function(n, W = NULL) {
  P <- matrix(0, n, n)
  if (is.null(W)) {
    P[upper.tri(P)] <- 1 / choose(n, 2)
  } else {
    P[upper.tri(P)] <- W[1:n, 1:n][upper.tri(P)]
    P <- P / sum(P)
  }
  P
}

index_of <- function(space, m, base) match(state_key(m, base), space$keys)

swap_kernel <- function(space, base, trial, wt_row = NULL, wt_col = NULL, mode = "vertical") {
  S <- length(space$states)
  K <- matrix(0, S, S)
  m0 <- space$states[[1]]
  nr <- nrow(m0)
  nc <- ncol(m0)
  # The weights act on the pair across which the direction moves values.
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

stationary <- function(K) {
  e <- eigen(t(K))
  v <- Re(e$vectors[, which.min(Mod(e$values - 1))])
  v / sum(v)
}

second_eigen_modulus <- function(K) {
  mods <- sort(Mod(eigen(K, only.values = TRUE)$values), decreasing = TRUE)
  if (length(mods) < 2) 0 else mods[2]
}

# ---------------------------------------------------------------------------------
# Running the chains

run_chain <- function(routine, start, mode, thin, n, wt_row = NULL, wt_col = NULL) {
  name <- paste0("_morvane_", routine, "_cpp")
  X <- matrix(0L, n, length(start))
  cur <- start
  step <- function(m) .Call(name, m, thin, mode, "values", wt_row, wt_col, PACKAGE = "morvane")
  for (i in seq_len(20)) cur <- step(cur)  # burn-in
  for (i in seq_len(n)) {
    cur <- step(cur)
    X[i, ] <- cur
  }
  X
}

chisq <- function(counts, p) {
  e <- sum(counts) * p
  stat <- sum((counts - e)^2 / e)
  df <- length(p) - 1
  # A class of one state: every sample is that state (any other would have stopped
  # the run as outside the class), which is all there is to test.
  list(stat = stat, df = df, p = if (df == 0) 1 else pchisq(stat, df, lower.tail = FALSE))
}

rows <- list()
notes <- character(0)
classes <- character(0)
failures <- 0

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

check_chains <- function(matrix_name, m, weights = NULL) {
  levels <- sort(unique(as.vector(m)))
  base <- length(levels)
  codes <- matrix(match(m, levels) - 1L, nrow(m))
  swaps_space <- reachable(codes, swap_moves, base)
  trade_space <- reachable(codes, trade_moves, base)
  S <- length(swaps_space$states)
  all_states <- margin_space(codes)
  classes <<- c(classes, sprintf(
    paste("%s: %d x %d, %d categories; %d matrices have its row and column category",
          "counts, %d of them reachable by checkerboard swaps, %d by curveball trades."),
    matrix_name, nrow(m), ncol(m), base, length(all_states), S,
    length(trade_space$states)))
  all_keys <- vapply(all_states, state_key, 0, base = base)
  unreached <- all_states[!all_keys %in% c(swaps_space$keys, trade_space$keys)]
  if (length(unreached)) {
    # Swaps and two-line trades do not connect every matrix with the same category
    # counts once there are three categories; a few examples are enough to see it.
    shown <- unreached[seq_len(min(3, length(unreached)))]
    classes <<- c(classes, sprintf(
      "  %d of them never produced from %s by any chain here, for example %s.",
      length(unreached), matrix_name,
      paste(vapply(shown, function(a) show_matrix(matrix(levels[a + 1], nrow(m))), ""),
            collapse = "; ")))
  }
  cb <- vapply(swaps_space$states, function(s) length(checkerboards(s)), 0L)
  for (algorithm in c("swapcat", "tswapcat", "curvecat")) {
    space <- if (algorithm == "curvecat") trade_space else swaps_space
    S <- length(space$states)
    for (mode in c("vertical", "horizontal", "alternating")) {
      if (algorithm == "curvecat") {
        Kv <- curve_kernel(space, base, TRUE)
        Kh <- curve_kernel(space, base, FALSE)
        K <- switch(mode, vertical = Kv, horizontal = Kh, alternating = Kv %*% Kh)
      } else {
        K1 <- swap_kernel(space, base, algorithm == "tswapcat")
        K <- if (mode == "alternating") K1 %*% K1 else K1
      }
      per_step <- if (mode == "alternating") 2 else 1
      lambda <- second_eigen_modulus(K)
      steps <- if (lambda < 1e-12) 1 else ceiling(log(1e-3) / log(lambda))
      thin <- as.integer(steps * per_step)
      pi_theory <- stationary(K)
      theory_uniform <- max(abs(pi_theory * S - 1)) < 1e-9
      n <- samples_for(S)
      X <- run_chain(algorithm, m, mode, thin, n)
      keys <- as.vector((matrix(match(X, levels) - 1L, n)) %*% base^(seq_len(length(m)) - 1))
      idx <- match(keys, space$keys)
      if (anyNA(idx)) stop(algorithm, " reached a state outside its class")
      counts <- tabulate(idx, S)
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
          algorithm, mode, matrix_name, min(pi_theory), max(pi_theory),
          max(pi_theory) / min(pi_theory), 1 / S, min(obs), max(obs), max(obs) / min(obs),
          sum(abs(pi_theory - 1 / S)) / 2, sum(abs(obs - 1 / S)) / 2,
          if (algorithm == "curvecat") NA else cor(obs, cb))
      }
      record(matrix_name, algorithm, mode, S, length(all_states), n, thin, vu, vt,
             theory_uniform, bias)
    }
  }
  if (!is.null(weights)) {
    for (algorithm in c("swapcat", "curvecat")) {
      space <- if (algorithm == "curvecat") trade_space else swaps_space
      S <- length(space$states)
      K <- if (algorithm == "curvecat") curve_kernel(space, base, TRUE, weights) else
        swap_kernel(space, base, FALSE, wt_row = weights, mode = "vertical")
      lambda <- second_eigen_modulus(K)
      thin <- as.integer(if (lambda < 1e-12) 1 else ceiling(log(1e-3) / log(lambda)))
      pi_theory <- stationary(K)
      n <- samples_for(S)
      X <- run_chain(algorithm, m, "vertical", thin, n, wt_row = weights)
      keys <- as.vector((matrix(match(X, levels) - 1L, n)) %*% base^(seq_len(length(m)) - 1))
      counts <- tabulate(match(keys, space$keys), S)
      record(matrix_name, algorithm, "vert+wt", S, length(all_states), n, thin, chisq(counts, rep(1 / S, S)),
             chisq(counts, pi_theory), max(abs(pi_theory * S - 1)) < 1e-9)
    }
  }
}

# c0cat and r0cat: independent draws from one input, value form and index form.
check_shuffles <- function(matrix_name, m) {
  nr <- nrow(m)
  nc <- ncol(m)
  levels <- sort(unique(as.vector(m)))
  base <- length(levels)
  for (algorithm in c("c0cat", "r0cat")) {
    name <- paste0("_morvane_", algorithm, "_cpp")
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
      X <- matrix(0L, n, nr * nc)
      for (i in seq_len(n)) X[i, ] <- .Call(name, m, 1L, form, PACKAGE = "morvane")
      if (form == "values") {
        keys <- as.vector(matrix(match(X, levels) - 1L, n) %*% base^(seq_len(nr * nc) - 1))
      } else {
        # Rank of each line's permutation, then one number for the whole matrix.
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
      record(matrix_name, algorithm, form, S, S, n, 1L, v, v, TRUE)
    }
  }
}

# ---------------------------------------------------------------------------------

set.seed(seed)
start <- Sys.time()
binary <- matrix(c(1L, 1L, 0L, 0L,
                   1L, 0L, 1L, 0L,
                   0L, 1L, 0L, 1L), 3, byrow = TRUE)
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
weights <- matrix(c(0, 1, 4,
                    1, 0, 2,
                    4, 2, 0), 3, 3)

cat("Chains (p: chi-square against the uniform distribution on the reachable class):\n")
check_chains("binary", binary)
check_chains("three", three, weights)
check_chains("three4", three4)
check_chains("frozen", frozen)
check_chains("split", split)
cat("Column and row shuffles (independent draws):\n")
check_shuffles("three", three)
check_shuffles("binary", binary)

table_all <- do.call(rbind, rows)
elapsed <- as.numeric(difftime(Sys.time(), start, units = "secs"))
table_lines <- c(
  sprintf("%-7s %-9s %-11s %6s %6s %7s %5s %9s %6s %9s %9s  %s", "matrix", "algorithm",
          "mode", "states", "all", "samples", "thin", "chi2", "df", "p", "p_theory",
          "verdict"),
  with(table_all, sprintf("%-7s %-9s %-11s %6d %6d %7.0f %5d %9.1f %6d %9.3g %9.3g  %s",
                          matrix, algorithm, mode, states, all, samples, thin, chi2, df, p,
                          p_theory, verdict)))
lines <- c(
  "Mixing report", "",
  sprintf("seed %.0f; verdicts at p < %g; %.0f s", seed, alpha, elapsed), "",
  "Matrices:",
  sprintf("  binary: %s", show_matrix(binary)),
  sprintf("  three:  %s", show_matrix(three)),
  sprintf("  three4: %s", show_matrix(three4)),
  sprintf("  frozen: %s", show_matrix(frozen)),
  sprintf("  split:  %s", show_matrix(split)),
  sprintf("  vert+wt: vertical mode with row-pair weights %s (pairs 12, 13, 23)",
          paste(weights[upper.tri(weights)], collapse = ", ")),
  "", "Classes:", paste0("  ", classes), "",
  "states is the size of the class the chain visits from the matrix, all the number of",
  "matrices with the same row and column category counts (for c0cat and r0cat, with",
  "the same column or row contents).",
  "p is the chi-square test against uniform visits of the reachable class; p_theory",
  "against the exact stationary distribution of the algorithm's transition matrix",
  "(the same test where theory predicts uniform visits). thin is the number of",
  "iterations per sample; c0cat and r0cat samples are independent calls.", "",
  table_lines, "",
  "Bias of tswapcat:", paste0("  ", notes), "",
  sprintf("mixing: %d checks, %d departing from their prediction", nrow(table_all), failures))
cat("", lines, sep = "\n")
if (nzchar(out_file)) writeLines(lines, out_file)
quit(status = if (failures > 0) 1 else 0)
