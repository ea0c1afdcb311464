# The level of null_test(): when the null hypothesis is true, does the test reject at
# level a no more often than a?
#
# For the serial construction (the default for curvecat and swapcat) the answer is
# exact whenever the observed matrix is a draw from the chain's stationary
# distribution, uniform over the matrices the chain reaches: the observed matrix and
# the nsim null matrices are then exchangeable, the observed value's rank among the
# nsim + 1 is uniform, and with nsim = 19 a one-sided p-value is at most a with
# probability floor(20 a) / 20, a two-sided one with probability 2 floor(10 a) / 20.
# A null matrix equal to the observed one ties with it, and a tie counts as at least
# as extreme in both directions, so the package's p-value can only reject less
# often; breaking those ties at random (the observed value's rank drawn uniformly
# among the tied places) gives a p-value whose level is exact, which this script
# checks from both sides. The forward chain from x (construction = "forward",
# burnin = 0) has no such guarantee: x sits at the end of its own path, which is
# more often the path's highest or lowest point than a point chosen at random.
#
# The statistic is a weighted sum of the cells, sum(m * w) with w the square roots
# of the first primes: those are linearly independent over the rationals, so two
# different matrices never share a value, and every tie is a null matrix equal to x
# (checked against the package's tie rule on every enumerated class; the class of
# (b) is too large to check).
#
#   (a) On matrices whose reachable class is enumerated (the breadth-first search of
#       tools/mixing.R): a 4 x 4 binary matrix (51 matrices) and a 4 x 4 matrix of
#       three categories (136), x drawn uniformly from the class, null_test(x, stat,
#       19, thin = 1) for curvecat and swapcat, every `swaps`, without and with pair
#       weights; "alternating" also at thin 2, whose reversed blocks start with the
#       second direction, and at thin 3. The forward chain (burnin 0, thin 1) on draws
#       from the same classes, as a contrast that shows the check can see a fault.
#       Restricted runs too (fixed cells, strata of rows and of columns, both) on
#       4 x 4 and 6 x 4 matrices, x drawn uniformly from the class the restricted
#       chain reaches, serial at thin 1 and 2.
#   (b) On a 10 x 15 binary matrix, too large to enumerate, where each x is a fresh
#       draw from one long curvecat run (a few thousand trades on from the last x,
#       after a long burn-in): the serial and the forward construction at thin 1 and
#       10, for curvecat and swapcat, on the same x.
#
# For each setting and alternative the report gives the rejection rates at 0.05, 0.10
# and 0.20 with their Monte Carlo standard errors, the exact level (target), the
# share of cases with a tie, and the rates with ties broken at random; for each
# setting, a chi-square test of the tie-broken ranks against uniform ranks. A serial
# setting fails when its package rate exceeds the target, or its tie-broken rate
# departs from it, by more than z standard errors of the target, z chosen so that
# over all the serial comparisons the chance of a false failure is about 1%; or when
# its rank test is below 1% divided by the number of serial settings.
#
# Usage: Rscript tools/level.R [--quick] [--cases N] [--cores N] [--seed S] [--out FILE]
#   --cases  cases per setting, in (a) and in (b) (default 3000; --quick 300)
#   --cores  parallel workers, at most 8 (default: min(8, detected cores))
# The package must be installed (bash tools/test.sh installs it); run the script from
# the package's root, where it reads tools/mixing.R. The results depend on the seed
# and the cases, not on the cores. Exits 1 when a serial setting fails.

source(file.path(dirname(c(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)),
                           commandArgs(FALSE)[match("-f", commandArgs(FALSE)) + 1])[1]), "common.R"))
usage <- "Rscript tools/level.R [--quick] [--cases N] [--cores N] [--seed S] [--out FILE]"
known <- c("--quick", "--cases", "--cores", "--seed", "--out")
flags <- args[startsWith(args, "--")]
if (any(!flags %in% known)) stop("unknown option ", flags[!flags %in% known][1], ": ", usage,
                                 call. = FALSE)
quick <- "--quick" %in% args
n_cases <- as.integer(opt("--cases", if (quick) 300 else 3000))
n_cores <- min(8L, as.integer(opt("--cores", min(8L, parallel::detectCores()))))
seed <- as.numeric(opt("--seed", 1))
out_file <- opt("--out", "")
nsim <- 19L
levels_tested <- c(0.05, 0.10, 0.20)
alternatives <- c("two.sided", "greater", "less")
# Cases per piece of work: a piece is one setting (a) or one stretch of the long run
# (b), with its own random stream, so that the results do not depend on the cores.
piece_size <- 250L
# The long run of (b): a burn-in for each stretch, then this many trades between two
# observed matrices.
long_burnin <- 50000L
long_gap <- 3000L

invisible(suppressPackageStartupMessages(loadNamespace("morvane")))

# ---------------------------------------------------------------------------------
# The enumeration of tools/mixing.R: its functions and the two small classes, taken
# from the file as they are (the file itself runs its whole report when sourced).

mixing_functions <- c("state_key", "checkerboards", "trades", "reachable", "swap_moves",
                      "trade_moves", "strata_pairs", "restricted_swaps", "restricted_trades",
                      "restricted_trade_moves", "binary4", "three4")
if (!file.exists("tools/mixing.R")) {
  stop("run from the package's root, where tools/mixing.R is: ", usage, call. = FALSE)
}
for (e in parse("tools/mixing.R", keep.source = FALSE)) {
  if (is.call(e) && identical(e[[1]], as.name("<-")) && is.name(e[[2]]) &&
      as.character(e[[2]]) %in% mixing_functions) {
    eval(e, globalenv())
  }
}
missing_functions <- setdiff(mixing_functions, ls(globalenv()))
if (length(missing_functions)) {
  stop("tools/mixing.R no longer defines ", paste(missing_functions, collapse = ", "),
       call. = FALSE)
}

# The restricted runs of (a), each on its own matrix: two fixed cells of binary4 and
# three4; a 6 x 4 binary matrix with its rows in two strata of three (225 matrices),
# and with a fixed cell besides; a 6 x 4 matrix of three categories with strata of
# rows and of columns.
fixed_a <- matrix(FALSE, 4, 4)
fixed_a[1, 1] <- fixed_a[3, 2] <- TRUE
binary6 <- rbind(c(1L, 1L, 0L, 0L), c(1L, 0L, 1L, 0L), c(0L, 1L, 0L, 1L),
                 c(1L, 1L, 0L, 0L), c(0L, 1L, 1L, 0L), c(0L, 0L, 1L, 1L))
three6 <- rbind(c(1L, 2L, 3L, 1L), c(2L, 1L, 1L, 3L), c(3L, 3L, 2L, 1L),
                c(1L, 2L, 2L, 3L), c(2L, 3L, 1L, 1L), c(3L, 1L, 3L, 2L))
fixed_b6 <- matrix(FALSE, 6, 4)
fixed_b6[2, 3] <- TRUE
halves <- c(1, 1, 1, 2, 2, 2)
restricted_a <- list(
  list(matrix = "binary4", restriction = "fixed", r = list(fixed = fixed_a)),
  list(matrix = "three4", restriction = "fixed", r = list(fixed = fixed_a)),
  list(matrix = "binary6", restriction = "row strata", r = list(row_strata = halves)),
  list(matrix = "binary6", restriction = "fixed+strata",
       r = list(fixed = fixed_b6, row_strata = halves)),
  list(matrix = "three6", restriction = "row+col strata",
       r = list(row_strata = halves, col_strata = c(1, 1, 2, 2)))
)
restriction_of <- function(matrix, restriction) {
  for (e in restricted_a) if (e$matrix == matrix && e$restriction == restriction) return(e$r)
  NULL
}

# The matrices a chain of the algorithm reaches from m, as matrices of m's values,
# under the restriction r (NULL: none).
reachable_class <- function(m, algorithm, r = NULL) {
  lv <- sort(unique(as.vector(m)))
  codes <- matrix(match(m, lv) - 1L, nrow(m))
  moves <- if (algorithm == "curvecat") trade_moves else swap_moves
  if (!is.null(r)) {
    if (is.null(r$fixed)) r$fixed <- matrix(FALSE, nrow(m), ncol(m))
    moves <- if (algorithm == "curvecat") function(s) restricted_trade_moves(s, r) else
      function(s) lapply(restricted_swaps(s, r), `[[`, "to")
  }
  lapply(reachable(codes, moves, length(lv))$states, function(s) matrix(lv[s + 1L], nrow(m)))
}

# ---------------------------------------------------------------------------------
# The statistic

primes <- function(n) {
  out <- integer(0)
  k <- 2L
  while (length(out) < n) {
    if (all(k %% out[out <= sqrt(k)] != 0)) out <- c(out, k)
    k <- k + 1L
  }
  out
}

weighted_sum <- function(n_cells) {
  w <- sqrt(primes(n_cells))
  function(m) sum(m * w)
}

# The package's tie rule: two values are one when they differ by less than 1.5e-8
# times the larger. No two matrices of a class may tie, or ties would come from the
# statistic and not only from null matrices equal to x.
check_no_ties <- function(values, name) {
  v <- sort(values)
  gap <- diff(v) / pmax(abs(v[-1]), abs(v[-length(v)]))
  if (any(gap < 1.5e-8)) stop("the statistic ties two matrices of ", name, call. = FALSE)
  min(gap)
}

# ---------------------------------------------------------------------------------
# One case

rownames_case <- c("p_two.sided", "p_greater", "p_less", "r_two.sided", "r_greater", "r_less",
                   "tie", "rank")

# Everything a case gives: the package's p-values, and those with the ties broken
# at random, for each alternative; and whether a null value tied with the observed.
# The tie-broken rank of the observed value among all nsim + 1 is below + 1 + U, U
# uniform on 0 ... equal.
case_result <- function(test) {
  n <- test$n_null[[1]]
  rank <- test$below[[1]] + 1 + sample.int(test$equal[[1]] + 1L, 1L) - 1
  r_less <- rank / (n + 1)
  r_greater <- (n + 2 - rank) / (n + 1)
  c(p_two.sided = test$p[[1]], p_greater = test$p_greater[[1]], p_less = test$p_less[[1]],
    r_two.sided = min(1, 2 * min(r_less, r_greater)), r_greater = r_greater, r_less = r_less,
    tie = test$equal[[1]] > 0, rank = rank)
}

# A setting: what null_test() is asked, apart from x and the statistic.
setting <- function(algorithm, construction, swaps = "vertical", thin = 1L, weighted = FALSE,
                    wt_row = NULL, wt_col = NULL, restriction = "none") {
  list(algorithm = algorithm, construction = construction, swaps = swaps, thin = thin,
       weighted = weighted, restriction = restriction,
       wt_row = if (weighted && swaps != "horizontal") wt_row,
       wt_col = if (weighted && swaps != "vertical") wt_col)
}

weights_label <- function(s) {
  if (!s$weighted) return("none")
  switch(s$swaps, vertical = "row", horizontal = "col", alternating = "row+col")
}

# A chain that never moved (a short swapcat run on a small matrix can fail every
# attempt) warns that every null matrix is x; here that is a legitimate case, all
# ties, and it is counted, not shown.
run_case <- function(x, stat, s, warned, r = NULL) {
  test_args <- list(x, stat, nsim, algorithm = s$algorithm, construction = s$construction,
                    thin = s$thin, swaps = s$swaps, wt_row = s$wt_row, wt_col = s$wt_col,
                    progress = FALSE)
  test_args[names(r)] <- r
  # The serial construction has no burn-in; the forward chain starts at x.
  if (s$construction == "forward") test_args$burnin <- 0L
  test <- withCallingHandlers(
    do.call(morvane::null_test, test_args),
    warning = function(w) {
      key <- if (inherits(w, c("morvane_warning_frozen", "morvane_warning_periodic"))) {
        "chain never left x"
      } else {
        conditionMessage(w)
      }
      warned[[key]] <- c(warned[[key]], 1L)
      invokeRestart("muffleWarning")
    }
  )
  case_result(test)
}

warning_counts <- function(warned) {
  keys <- ls(warned)
  stats::setNames(vapply(keys, function(k) length(warned[[k]]), 0L), keys)
}

# ---------------------------------------------------------------------------------
# Pieces of work, each on its own L'Ecuyer-CMRG stream

streams <- function(n, seed) {
  RNGkind("L'Ecuyer-CMRG")
  set.seed(seed)
  s <- get(".Random.seed", envir = globalenv())
  out <- vector("list", n)
  for (i in seq_len(n)) {
    out[[i]] <- s
    s <- parallel::nextRNGStream(s)
  }
  out
}

use_stream <- function(s) assign(".Random.seed", s, envir = globalenv())

run_pieces <- function(pieces, work) {
  res <- parallel::mclapply(pieces, work, mc.cores = n_cores, mc.preschedule = FALSE)
  # A worker that died (out of memory, say) leaves NULL, one that failed its error.
  failed <- vapply(res, function(r) is.null(r) || inherits(r, "try-error"), TRUE)
  if (any(failed)) {
    stop("a piece of work failed: ", format(res[[which(failed)[1]]]), call. = FALSE)
  }
  res
}

split_cases <- function(n) {
  ends <- unique(c(if (n >= piece_size) seq(piece_size, n, by = piece_size), n))
  starts <- c(1L, head(ends, -1) + 1L)
  ends - starts + 1L
}

# ---------------------------------------------------------------------------------
# (a) Enumerated classes

# The classes are mixing.R's binary4 (51 matrices) and three4 (136), read above.
# Pair weights, unequal enough to change which pairs a step draws, all positive so
# that the weighted chains reach the whole class.
pair_weights <- function(upper) {
  W <- matrix(0, 4, 4)
  W[upper.tri(W)] <- upper
  W + t(W)
}
wt_row4 <- pair_weights(c(1, 3, 2, 0.5, 5, 1))
wt_col4 <- pair_weights(c(2, 1, 4, 1, 0.5, 3))

settings_a <- function() {
  out <- list()
  add <- function(s) out[[length(out) + 1]] <<- s
  for (algorithm in c("curvecat", "swapcat")) {
    for (weighted in c(FALSE, TRUE)) {
      for (swaps in c("vertical", "horizontal")) {
        add(setting(algorithm, "serial", swaps, 1L, weighted, wt_row4, wt_col4))
      }
      for (thin in 1:3) {
        add(setting(algorithm, "serial", "alternating", thin, weighted, wt_row4, wt_col4))
      }
    }
    add(setting(algorithm, "forward", "vertical", 1L))
  }
  out
}

fixtures_a <- list(binary4 = binary4, three4 = three4, binary6 = binary6, three6 = three6)

# The jobs of (a): every unrestricted setting on binary4 and three4, and every
# restricted run, serial at thin 1 and 2.
jobs_a <- function() {
  jobs <- list()
  for (name in c("binary4", "three4")) for (s in settings_a()) {
    jobs[[length(jobs) + 1]] <- list(matrix = name, s = s)
  }
  for (e in restricted_a) for (algorithm in c("curvecat", "swapcat")) {
    for (swaps in c("vertical", "alternating")) for (thin in 1:2) {
      jobs[[length(jobs) + 1]] <- list(matrix = e$matrix,
                                       s = setting(algorithm, "serial", swaps, thin,
                                                   restriction = e$restriction))
    }
  }
  jobs
}

run_part_a <- function() {
  classes <- list()
  for (name in c("binary4", "three4")) for (algorithm in c("curvecat", "swapcat")) {
    classes[[paste(name, algorithm, "none")]] <- reachable_class(fixtures_a[[name]], algorithm)
  }
  for (e in restricted_a) for (algorithm in c("curvecat", "swapcat")) {
    classes[[paste(e$matrix, algorithm, e$restriction)]] <-
      reachable_class(fixtures_a[[e$matrix]], algorithm, e$r)
  }
  stats <- lapply(fixtures_a, function(m) weighted_sum(length(m)))
  gaps <- vapply(names(classes), function(k) {
    check_no_ties(vapply(classes[[k]], stats[[strsplit(k, " ")[[1]][1]]], 0), k)
  }, 0)
  jobs <- list()
  for (j in jobs_a()) {
    for (n in split_cases(n_cases)) jobs[[length(jobs) + 1]] <- c(j, list(n = n))
  }
  seeds <- streams(length(jobs), seed)
  for (i in seq_along(jobs)) jobs[[i]]$stream <- seeds[[i]]
  work <- function(job) {
    use_stream(job$stream)
    class <- classes[[paste(job$matrix, job$s$algorithm, job$s$restriction)]]
    warned <- new.env()
    res <- vapply(seq_len(job$n), function(k) {
      x <- class[[sample.int(length(class), 1L)]]
      run_case(x, stats[[job$matrix]], job$s, warned,
               restriction_of(job$matrix, job$s$restriction))
    }, numeric(length(rownames_case)))
    list(job = job, res = res, warned = warning_counts(warned))
  }
  pieces <- run_pieces(jobs, work)
  list(pieces = pieces, sizes = vapply(classes, length, 0L), gaps = gaps)
}

# ---------------------------------------------------------------------------------
# (b) A 10 x 15 binary matrix and a long run

# Fill probabilities that differ by row and by column, so that the margins are
# uneven as in field data; drawn once from a fixed seed, apart from the run's streams.
big_matrix <- function() {
  old <- if (exists(".Random.seed", envir = globalenv())) get(".Random.seed", envir = globalenv())
  old_kind <- RNGkind()
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  set.seed(18)
  p <- outer(seq(0.15, 0.75, length.out = 10), seq(0.25, 0.85, length.out = 15), `+`) / 2
  m <- matrix(as.integer(runif(150) < p), 10)
  do.call(RNGkind, as.list(old_kind))
  if (!is.null(old)) assign(".Random.seed", old, envir = globalenv())
  m
}

settings_b <- function() {
  out <- list()
  for (construction in c("serial", "forward")) for (algorithm in c("curvecat", "swapcat")) {
    for (thin in c(1L, 10L)) out[[length(out) + 1]] <- setting(algorithm, construction, thin = thin)
  }
  out
}

run_part_b <- function() {
  m <- big_matrix()
  stat <- weighted_sum(length(m))
  ss <- settings_b()
  sizes <- split_cases(n_cases)
  seeds <- streams(length(sizes), seed + 1)
  jobs <- lapply(seq_along(sizes), function(i) list(n = sizes[[i]], stream = seeds[[i]]))
  work <- function(job) {
    use_stream(job$stream)
    warned <- new.env()
    x <- morvane::curvecat(m, n_iter = long_burnin, swaps = "alternating")
    res <- array(0, c(length(rownames_case), job$n, length(ss)))
    for (k in seq_len(job$n)) {
      x <- morvane::curvecat(x, n_iter = long_gap, swaps = "alternating")
      for (j in seq_along(ss)) res[, k, j] <- run_case(x, stat, ss[[j]], warned)
    }
    list(res = res, warned = warning_counts(warned))
  }
  pieces <- run_pieces(jobs, work)
  res <- lapply(seq_along(ss), function(j) do.call(cbind, lapply(pieces, function(p) p$res[, , j, drop = TRUE])))
  list(matrix = m, settings = ss, res = res,
       warned = Reduce(merge_counts, lapply(pieces, `[[`, "warned"), integer(0)))
}

merge_counts <- function(a, b) {
  keys <- union(names(a), names(b))
  stats::setNames(vapply(keys, function(k) sum(a[k], b[k], na.rm = TRUE), 0), keys)
}

# ---------------------------------------------------------------------------------
# Rates and verdicts


# The exact level of a test of nsim null values at level a.
target_level <- function(a, alternative) {
  if (alternative == "two.sided") 2 * floor((nsim + 1) * a / 2 + 1e-9) / (nsim + 1) else
    floor((nsim + 1) * a + 1e-9) / (nsim + 1)
}

# One row per alternative: the rates of the package's p-values and the tie-broken
# ones at each level, with the standard errors; and, for the setting, the
# chi-square test of the tie-broken ranks against uniform ranks 1 ... nsim + 1, which
# looks at every rank and not only at the tails.
rates <- function(res) {
  rownames(res) <- rownames_case
  n <- ncol(res)
  counts <- tabulate(res["rank", ], nsim + 1L)
  expected <- n / (nsim + 1)
  rank_p <- pchisq(sum((counts - expected)^2 / expected), nsim, lower.tail = FALSE)
  do.call(rbind, lapply(alternatives, function(alt) {
    row <- data.frame(alternative = alt, cases = n, ties = mean(res["tie", ] > 0),
                      rank_p = rank_p)
    for (a in levels_tested) {
      key <- sprintf("%.2f", a)
      rate <- mean(res[paste0("p_", alt), ] <= a + 1e-9)
      rrate <- mean(res[paste0("r_", alt), ] <= a + 1e-9)
      row[[paste0("target", key)]] <- target_level(a, alt)
      row[[paste0("rate", key)]] <- rate
      row[[paste0("se", key)]] <- sqrt(rate * (1 - rate) / n)
      row[[paste0("rrate", key)]] <- rrate
    }
    row
  }))
}

# z scores against the target, in standard errors of a rate at the target; a target
# of 0 (two-sided at 0.05 with 19 null values, whose p-values are at least 0.10)
# allows no rejection at all.
z_over <- function(rate, target, n) {
  se0 <- sqrt(target * (1 - target) / n)
  ifelse(se0 > 0, (rate - target) / se0, ifelse(rate > target, Inf, 0))
}

judge <- function(tab, z_crit, rank_crit) {
  bad <- ifelse(tab$rank_p < rank_crit, "tie-broken ranks not uniform", "")
  for (a in sprintf("%.2f", levels_tested)) {
    target <- tab[[paste0("target", a)]]
    over <- z_over(tab[[paste0("rate", a)]], target, tab$cases)
    off <- abs(z_over(tab[[paste0("rrate", a)]], target, tab$cases))
    bad <- c(bad, ifelse(over > z_crit, sprintf("rejects too often at %s", a), ""),
             ifelse(off > z_crit, sprintf("tie-broken level off at %s", a), ""))
  }
  m <- matrix(bad, nrow(tab))
  apply(m, 1, function(r) {
    r <- r[nzchar(r)]
    if (length(r)) paste(r, collapse = "; ") else "holds"
  })
}

max_z <- function(tab) {
  max(unlist(lapply(sprintf("%.2f", levels_tested), function(a) {
    target <- tab[[paste0("target", a)]]
    keep <- target > 0
    c(z_over(tab[[paste0("rate", a)]][keep], target[keep], tab$cases[keep]),
      abs(z_over(tab[[paste0("rrate", a)]][keep], target[keep], tab$cases[keep])))
  })))
}

# The runs whose chain never left x (every null value then ties with the observed
# one, which the ties column counts), and any other warning.
warnings_line <- function(counts) {
  frozen <- "chain never left x"
  other <- counts[names(counts) != frozen]
  sprintf("  runs whose chain never left x: %d; other warnings: %s",
          if (frozen %in% names(counts)) as.integer(counts[[frozen]]) else 0L,
          if (length(other)) paste(sprintf("%s (%d)", names(other), other), collapse = "; ") else "none")
}

fmt_rate <- function(rate, se) sprintf("%.4f (%.4f)", rate, se)

table_lines <- function(tab, label_cols) {
  labels <- do.call(cbind, lapply(label_cols, function(col) {
    w <- max(nchar(c(col, tab[[col]])))
    formatC(c(col, as.character(tab[[col]])), width = -w)
  }))
  body <- vapply(seq_len(nrow(tab)), function(i) {
    # The rank test belongs to the setting: shown on its first row.
    rank_p <- if (i == 1 || !identical(labels[i + 1, ], labels[i, ])) {
      sprintf("%6.3f", tab$rank_p[i])
    } else ""
    sprintf("%s %-9s %5d %5.3f  %-15s %-15s %-15s  %6.4f %6.4f %6.4f %6s  %s",
            paste(labels[i + 1, ], collapse = " "), tab$alternative[i], tab$cases[i],
            tab$ties[i], fmt_rate(tab$rate0.05[i], tab$se0.05[i]),
            fmt_rate(tab$rate0.10[i], tab$se0.10[i]), fmt_rate(tab$rate0.20[i], tab$se0.20[i]),
            tab$rrate0.05[i], tab$rrate0.10[i], tab$rrate0.20[i], rank_p, tab$verdict[i])
  }, "")
  c(sprintf("%s %-9s %5s %5s  %-15s %-15s %-15s  %-6s %-6s %-6s %6s  %s",
            paste(labels[1, ], collapse = " "), "alt", "cases", "ties", "p<=0.05 (se)",
            "p<=0.10 (se)", "p<=0.20 (se)", "tb.05", "tb.10", "tb.20", "rank p", "verdict"),
    body)
}

# ---------------------------------------------------------------------------------

start <- Sys.time()
cat(sprintf("level: %d cases per setting, %d workers, seed %.0f\n", n_cases, n_cores, seed))
a <- run_part_a()
cat(sprintf("(a) done in %.0f s\n", as.numeric(difftime(Sys.time(), start, units = "secs"))))
b <- run_part_b()
elapsed <- as.numeric(difftime(Sys.time(), start, units = "secs"))

# (a): the pieces of one setting together.
keys_a <- vapply(a$pieces, function(p) {
  s <- p$job$s
  paste(p$job$matrix, s$algorithm, s$construction, s$swaps, s$thin, weights_label(s),
        s$restriction)
}, "")
tab_a <- do.call(rbind, lapply(unique(keys_a), function(k) {
  ps <- a$pieces[keys_a == k]
  s <- ps[[1]]$job$s
  r <- rates(do.call(cbind, lapply(ps, `[[`, "res")))
  cbind(data.frame(matrix = ps[[1]]$job$matrix, algorithm = s$algorithm,
                   construction = s$construction, swaps = s$swaps, thin = s$thin,
                   weights = weights_label(s), restriction = s$restriction,
                   stringsAsFactors = FALSE), r)
}))
warned_a <- Reduce(merge_counts, lapply(a$pieces, `[[`, "warned"), integer(0))
tab_b <- do.call(rbind, lapply(seq_along(b$settings), function(j) {
  s <- b$settings[[j]]
  cbind(data.frame(algorithm = s$algorithm, construction = s$construction, thin = s$thin,
                   stringsAsFactors = FALSE), rates(b$res[[j]]))
}))

# The serial comparisons judged: those with a positive target, package and
# tie-broken rate; a 1% family-wise chance of a false failure over them all.
serial_a <- tab_a$construction == "serial"
serial_b <- tab_b$construction == "serial"
n_judged <- 2 * sum(vapply(levels_tested, function(a) {
  sum(vapply(c(tab_a$alternative[serial_a], tab_b$alternative[serial_b]), target_level, 0,
             a = a) > 0)
}, 0))
z_crit <- qnorm(1 - 0.01 / (2 * n_judged))
# The rank tests, one per serial setting, with their own 1%.
n_rank <- (sum(serial_a) + sum(serial_b)) / length(alternatives)
rank_crit <- 0.01 / n_rank
tab_a$verdict <- ifelse(serial_a, judge(tab_a, z_crit, rank_crit), "contrast, not judged")
tab_b$verdict <- ifelse(serial_b, judge(tab_b, z_crit, rank_crit), "contrast, not judged")
failures <- sum(tab_a$verdict != "holds" & serial_a) + sum(tab_b$verdict != "holds" & serial_b)

forward_b <- tab_b[!serial_b & tab_b$alternative == "two.sided", ]
serial_b2 <- tab_b[serial_b & tab_b$alternative == "two.sided", ]
mb <- b$matrix
lines <- c(
  "Level of null_test()", "",
  sprintf("%d cases per setting; nsim = %d; seed %.0f; %d workers; %.0f s", n_cases, nsim, seed,
          n_cores, elapsed),
  sprintf("Command: Rscript tools/level.R%s", if (length(args)) paste0(" ", paste(args, collapse = " ")) else ""),
  "",
  "Columns: p<=a (se): the share of cases whose p-value from null_test() is at most a, with",
  "its Monte Carlo standard error; ties: the share of cases where a null matrix equalled x",
  "(counted as at least as extreme both ways, so the package's rate can only fall);",
  "tb.a: the rate with ties broken at random, exact under exchangeability. The exact level",
  sprintf("(target) with %d null values: one-sided 0.05, 0.10, 0.20; two-sided 0, 0.10, 0.20 (a two-sided",
          nsim),
  "p-value is at least 0.10, so at 0.05 no case may reject). A serial setting fails when a",
  sprintf("rate exceeds the target, or a tie-broken rate departs from it, by more than z = %.2f",
          z_crit),
  sprintf("standard errors of the target (%d comparisons, 1%% family-wise). rank p: chi-square test",
          n_judged),
  sprintf("of the setting's tie-broken ranks against uniform ranks 1 ... %d; a serial setting also", nsim + 1),
  sprintf("fails when it is below %.2g (1%% over %d settings).", rank_crit, n_rank), "",
  "(a) Enumerated classes, x drawn uniformly from the class the algorithm reaches, thin as",
  "given. Weighted: the pair weights the direction reads (row weights for vertical steps,",
  "column weights for horizontal, both for alternating).",
  sprintf("  binary4: %s (51 matrices)", paste(apply(binary4, 1, paste, collapse = ""), collapse = " / ")),
  sprintf("  three4:  %s (%d matrices by curvecat, %d by swapcat)",
          paste(apply(three4, 1, paste, collapse = ""), collapse = " / "),
          a$sizes[["three4 curvecat none"]], a$sizes[["three4 swapcat none"]]),
  sprintf("  row weights (pairs 12 13 23 14 24 34): %s; column weights: %s",
          paste(wt_row4[upper.tri(wt_row4)], collapse = " "),
          paste(wt_col4[upper.tri(wt_col4)], collapse = " ")),
  sprintf("  smallest relative gap between two matrices' statistics in a class: %.2g", min(a$gaps)),
  "",
  "  restricted runs: fixed: cells [1, 1] and [3, 2] of binary4 and three4 never move;",
  sprintf("  binary6: %s, row strata: rows 1-3 and 4-6; fixed+strata: cell [2, 3] fixed besides;",
          paste(apply(binary6, 1, paste, collapse = ""), collapse = " / ")),
  sprintf("  three6: %s, row+col strata: rows 1-3 and 4-6, columns 1-2 and 3-4.",
          paste(apply(three6, 1, paste, collapse = ""), collapse = " / ")),
  sprintf("  Classes reached: %s", paste(sprintf("%s %d", names(a$sizes)[!grepl("none$", names(a$sizes))],
                                               a$sizes[!grepl("none$", names(a$sizes))]), collapse = ", ")),
  "",
  table_lines(tab_a, c("matrix", "algorithm", "construction", "swaps", "thin", "weights",
                       "restriction")), "",
  warnings_line(warned_a),
  "",
  sprintf("(b) A 10 x 15 binary matrix, row sums %s, column sums %s;",
          paste(rowSums(mb), collapse = " "), paste(colSums(mb), collapse = " ")),
  sprintf("each x %d curvecat trades (alternating) on from the last, after a burn-in of %d per",
          long_gap, long_burnin),
  sprintf("stretch of %d cases; the forward chain with burnin = 0. The same x for every setting.",
          piece_size), "",
  table_lines(tab_b, c("algorithm", "construction", "thin")), "",
  warnings_line(b$warned),
  "",
  sprintf("Two-sided at 0.10: the forward chain rejects in %s of the cases (%s), the serial form in %s (%s).",
          paste(sprintf("%.3f", forward_b$rate0.10), collapse = ", "),
          paste(sprintf("%s thin %d", forward_b$algorithm, forward_b$thin), collapse = ", "),
          paste(sprintf("%.3f", serial_b2$rate0.10), collapse = ", "),
          paste(sprintf("%s thin %d", serial_b2$algorithm, serial_b2$thin), collapse = ", ")),
  sprintf("Largest z of a serial comparison: %.2f (failure above %.2f).",
          max(max_z(tab_a[serial_a, ]), max_z(tab_b[serial_b, ])), z_crit),
  sprintf("level: %d serial rows (setting and alternative) judged, %d failing",
          sum(serial_a) + sum(serial_b), failures))
cat("", lines, sep = "\n")
if (nzchar(out_file)) writeLines(lines, out_file)
quit(status = if (failures > 0) 1 else 0)
