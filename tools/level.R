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
#   (c) The verdict on mixing of forward chains, on a class of 834 matrices: below the
#       default thin, and too short to judge, the rejection rate of a true null among
#       the runs that gave no mixing warning; tswapcat's rate and its note.
#   (d) No false alarm at the defaults: 180 runs on vegan's dune, ade4's doubs$fish and
#       aravo$spe, none of which may warn about mixing.
#   (e) Several statistics at once: Holm's adjusted p-values keep the family-wise
#       level on an enumerated class, where the raw ones do not.
#   (f) Decisions at a level (`decide`): the rate of rejecting a true null on the
#       classes of (a), for the parallel construction and c0cat and r0cat, and the
#       resampling risk where the ideal p-value is known by enumeration.
#
# Usage: Rscript tools/level.R [--quick] [--cases N] [--cores N] [--seed S] [--out FILE]
#                              [--parts abcdef]
#   --cases  cases per setting, in (a), (b) and (c) (default 3000; --quick 300)
#   --parts  the parts to run (default all six)
#   --cores  parallel workers, at most 8 (default: min(8, detected cores))
# The package must be installed (bash tools/test.sh installs it); run the script from
# the package's root, where it reads tools/mixing.R. The results depend on the seed
# and the cases, not on the cores. Exits 1 when a serial setting fails.

source(file.path(dirname(c(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)),
                           commandArgs(FALSE)[match("-f", commandArgs(FALSE)) + 1])[1]), "common.R"))
usage <- "Rscript tools/level.R [--quick] [--cases N] [--cores N] [--seed S] [--out FILE] [--parts abcdef]"
known <- c("--quick", "--cases", "--cores", "--seed", "--out", "--parts")
flags <- args[startsWith(args, "--")]
if (any(!flags %in% known)) stop("unknown option ", flags[!flags %in% known][1], ": ", usage,
                                 call. = FALSE)
quick <- "--quick" %in% args
n_cases <- as.integer(opt("--cases", if (quick) 300 else 3000))
n_cores <- min(8L, as.integer(opt("--cores", min(8L, parallel::detectCores()))))
seed <- as.numeric(opt("--seed", 1))
out_file <- opt("--out", "")
parts <- opt("--parts", "abcdef")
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
                    wt_row = NULL, wt_col = NULL, early_stop = NULL, restriction = "none") {
  list(algorithm = algorithm, construction = construction, swaps = swaps, thin = thin,
       weighted = weighted, early_stop = early_stop, restriction = restriction,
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
                    early_stop = s$early_stop, progress = FALSE)
  test_args[names(r)] <- r
  # The serial construction has no burn-in; the forward chain starts at x. c0cat
  # and r0cat take no construction.
  if (s$construction == "forward") test_args$burnin <- 0L
  if (s$construction == "independent") test_args$construction <- NULL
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
  if (is.null(s$early_stop)) case_result(test) else stopped_result(test)
}

# A run that may stop early: its p-values are Besag and Clifford's sequential ones,
# at most a with probability at most a, which ties only make smaller; there is no
# rank to break ties in, and the rates are judged from above only.
stopped_result <- function(test) {
  c(p_two.sided = test$p[[1]], p_greater = test$p_greater[[1]], p_less = test$p_less[[1]],
    r_two.sided = test$p[[1]], r_greater = test$p_greater[[1]], r_less = test$p_less[[1]],
    tie = test$equal[[1]] > 0, rank = 1)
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
      # The parallel construction: every swaps, odd and even thin.
      for (swaps in c("vertical", "horizontal", "alternating")) for (thin in 1:2) {
        add(setting(algorithm, "parallel", swaps, thin, weighted, wt_row4, wt_col4))
      }
      add(setting(algorithm, "parallel", "alternating", 3L, weighted, wt_row4, wt_col4))
    }
    add(setting(algorithm, "forward", "vertical", 1L))
    # Stopping early, after h = 3 extreme values, with an even and an odd thin.
    add(setting(algorithm, "parallel", "alternating", 2L, early_stop = 3L))
    add(setting(algorithm, "parallel", "vertical", 1L, TRUE, wt_row4, wt_col4, early_stop = 3L))
  }
  # c0cat and r0cat, x a draw of their own null (see run_part_a()).
  for (algorithm in c("c0cat", "r0cat")) add(setting(algorithm, "independent", early_stop = 3L))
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
      # A shuffle of the fixture is a draw of c0cat's (r0cat's) null itself.
      x <- if (is.null(class)) {
        getExportedValue("morvane", job$s$algorithm)(fixtures_a[[job$matrix]])
      } else {
        class[[sample.int(length(class), 1L)]]
      }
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

stop_label <- function(s) if (is.null(s$early_stop)) "none" else paste0("h=", s$early_stop)

# A run that stops early only has to reject no more often than its target.
judge_stopped <- function(tab, z_crit) {
  bad <- matrix(unlist(lapply(sprintf("%.2f", levels_tested), function(a) {
    over <- z_over(tab[[paste0("rate", a)]], tab[[paste0("target", a)]], tab$cases)
    ifelse(over > z_crit, sprintf("rejects too often at %s", a), "")
  })), nrow(tab))
  apply(bad, 1, function(r) {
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
# (c) The verdict on mixing, where a forward chain's p-value is wrong
#
# On the class of x0 below (834 matrices by curvecat's trades), with x drawn
# uniformly from the class the algorithm reaches: the forward chain with a burn-in
# of 1000 steps and thin 1 or 7, below the default thin of the matrix, compares
# nsim strongly correlated values with an x that is independent of them, and
# rejects a true null far too often. The verdict must then warn; what counts is
# the rejection rate among the runs that gave no mixing warning. The rate among
# the runs whose effective sample size alone raised nothing (the note on a thin
# below the default aside) shows what the estimate catches by itself.

x0_verdict <- rbind(c(1, 2, 3, 4), c(2, 1, 4, 3), c(3, 4, 1, 1), c(4, 1, 2, 2), c(1, 3, 1, 2))
verdict_statistic <- local({
  old_kind <- RNGkind()
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  set.seed(1)
  W <- matrix(rnorm(20), 5, 4)
  do.call(RNGkind, as.list(old_kind))
  # Two different matrices of the class never share a value.
  function(m) sum(W[m == 1]) + 2 * sum(W[m == 2])
})

# tswapcat's null: a checkerboard count, its ties broken by a small weighted sum.
tswap_weights <- sqrt(primes(20)) / 1000
tswap_statistic <- function(m) length(checkerboards(m)) + sum(m * tswap_weights)

# A score of the cells' categories that ties nowhere on the class and does not
# follow the checkerboards: its rate shows whether tswapcat's default steps mix,
# apart from its law's bias.
score_statistic <- local({
  old_kind <- RNGkind()
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  set.seed(99)
  W <- array(runif(80), c(5, 4, 4))
  do.call(RNGkind, as.list(old_kind))
  function(m) sum(W[cbind(c(row(m)), c(col(m)), c(m))])
})

settings_c <- function() {
  out <- list()
  for (algorithm in c("curvecat", "swapcat")) for (nsim_c in c(19L, 99L)) for (thin in c(1L, 7L)) {
    out[[length(out) + 1]] <- list(algorithm = algorithm, nsim = nsim_c, thin = thin,
                                   burnin = 1000L, alternative = "two.sided",
                                   statistic = "weighted")
  }
  for (algorithm in c("curvecat", "swapcat")) {
    out[[length(out) + 1]] <- list(algorithm = algorithm, nsim = 99L, thin = NULL, burnin = NULL,
                                   alternative = "two.sided", statistic = "weighted")
  }
  # tswapcat: forward is its only construction.
  out[[length(out) + 1]] <- list(algorithm = "tswapcat", nsim = 39L, thin = 100L, burnin = 5000L,
                                 alternative = "less", statistic = "checkerboards")
  out[[length(out) + 1]] <- list(algorithm = "tswapcat", nsim = 39L, thin = NULL, burnin = NULL,
                                 alternative = "less", statistic = "checkerboards")
  # At its default steps tswapcat's test keeps its level on the score.
  for (nsim_c in c(20L, 39L)) {
    out[[length(out) + 1]] <- list(algorithm = "tswapcat", nsim = nsim_c, thin = NULL, burnin = NULL,
                                   alternative = "two.sided", statistic = "score")
  }
  out
}

# One run: its p-value, which parts of the verdict spoke, and tswapcat's note.
verdict_case <- function(x, s) {
  stat <- switch(s$statistic, weighted = verdict_statistic, score = score_statistic, tswap_statistic)
  test_args <- list(x, stat,
                    s$nsim, algorithm = s$algorithm, construction = "forward",
                    alternative = s$alternative, progress = FALSE)
  if (!is.null(s$thin)) test_args$thin <- s$thin
  if (!is.null(s$burnin)) test_args$burnin <- s$burnin
  noted <- FALSE
  test <- withCallingHandlers(
    do.call(morvane::null_test, test_args),
    morvane_warning_tswapcat = function(w) {
      noted <<- TRUE
      invokeRestart("muffleWarning")
    },
    morvane_warning_mixing = function(w) invokeRestart("muffleWarning")
  )
  m <- test$mixing
  c(p = test$p[[1]], thin_below = isTRUE(m$thin_below),
    ess_warned = any(m$low | m$unsettled | m$unjudged), noted = noted)
}

run_part_c <- function() {
  classes <- list(curvecat = reachable_class(x0_verdict, "curvecat"),
                  swapcat = reachable_class(x0_verdict, "swapcat"))
  classes$tswapcat <- classes$swapcat
  ss <- settings_c()
  jobs <- list()
  for (j in seq_along(ss)) for (n in split_cases(n_cases)) jobs[[length(jobs) + 1]] <- list(j = j, n = n)
  seeds <- streams(length(jobs), seed + 3)
  for (i in seq_along(jobs)) jobs[[i]]$stream <- seeds[[i]]
  work <- function(job) {
    use_stream(job$stream)
    s <- ss[[job$j]]
    cl <- classes[[s$algorithm]]
    vapply(seq_len(job$n), function(k) verdict_case(cl[[sample.int(length(cl), 1L)]], s), numeric(4))
  }
  res <- run_pieces(jobs, work)
  by_setting <- lapply(seq_along(ss), function(j) do.call(cbind, res[vapply(jobs, `[[`, 0, "j") == j]))
  # tswapcat's exact law on its class: proportional to c / (1 - (1 - q)^B), c the
  # checkerboards, q = c / (C(nr, 2) C(nc, 2)), B = nr * nc attempts.
  cb <- vapply(classes$swapcat, function(m) length(checkerboards(m)), 0)
  q <- cb / (choose(5, 2) * choose(4, 2))
  pi <- cb / (1 - (1 - q)^20)
  pi <- pi / sum(pi)
  list(settings = ss, res = by_setting, sizes = vapply(classes, length, 0L),
       tv = sum(abs(pi - 1 / length(pi))) / 2, ratio = max(pi) / min(pi))
}

verdict_lines <- function(c_part) {
  rows <- vapply(seq_along(c_part$settings), function(j) {
    s <- c_part$settings[[j]]
    r <- c_part$res[[j]]
    rej <- r["p", ] <= 0.10
    quiet <- r["thin_below", ] == 0 & r["ess_warned", ] == 0
    ess_quiet <- r["ess_warned", ] == 0
    rate_of <- function(keep) {
      if (!any(keep)) return(sprintf("%-22s", "none"))
      p <- mean(rej[keep])
      sprintf("%.3f (se %.3f, n %5d)", p, sqrt(p * (1 - p) / sum(keep)), sum(keep))
    }
    bound <- function(keep) if (any(keep)) sprintf("%.3f", 0.10 + 3 * sqrt(0.09 / sum(keep))) else "-"
    sprintf("%-9s %-6s %4d %6s %6s  %5.3f %5.3f %5.3f  %5.3f  %s %6s  %s",
            s$algorithm, substr(s$statistic, 1, 6), s$nsim, if (is.null(s$thin)) "dflt" else s$thin,
            if (is.null(s$burnin)) "dflt" else s$burnin,
            mean(r["p", ] <= 0.05), mean(rej), mean(r["p", ] <= 0.20),
            mean(!quiet), rate_of(quiet), bound(quiet), rate_of(ess_quiet))
  }, "")
  notes <- vapply(c_part$settings, function(s) s$algorithm == "tswapcat", TRUE)
  noted <- unlist(lapply(c_part$res[notes], function(r) r["noted", ]))
  c(sprintf("(c) The verdict on forward chains: x0 = %s (%d matrices by curvecat, %d by swapcat),",
            paste(apply(x0_verdict, 1, paste, collapse = ""), collapse = " / "),
            c_part$sizes[["curvecat"]], c_part$sizes[["swapcat"]]),
    "x drawn uniformly from the class the algorithm reaches; construction forward. Statistic",
    "sum(W[m == 1]) + 2 sum(W[m == 2]), W 5 x 4 normal (set.seed(1)), two-sided; tswapcat: its",
    "number of checkerboards plus a small weighted sum, alternative \"less\"; and a score",
    "sum(W[cbind(row, col, m)]), W 5 x 4 x 4 uniform (set.seed(99)), two-sided, at its defaults.",
    "warned: share of runs with a mixing warning; quiet: runs without one, their rate at 0.10",
    "and the target 0.10 + 3 se; ESS quiet: runs whose ESS part raised nothing (thin note aside).",
    sprintf("%-9s %-6s %4s %6s %6s  %5s %5s %5s  %5s  %-22s %6s  %s", "algorithm", "stat", "nsim", "thin",
            "burnin", "p<.05", "p<.10", "p<.20", "warned", "rate | quiet", "target",
            "rate | ESS quiet"),
    rows,
    sprintf(paste("tswapcat's exact law on its class: %.3f from uniform in total variation, %.2f",
                  "between its most and least likely matrices; its note came in %d of %d runs."),
            c_part$tv, c_part$ratio, sum(noted), length(noted)))
}

# ---------------------------------------------------------------------------------
# (d) No false alarm at the defaults on real data: null_test() at its defaults on
# vegan's dune, ade4's doubs$fish and aravo$spe, two statistics at once (agreement
# of neighbouring rows and of neighbouring columns); per matrix 10 runs each of
# curvecat and swapcat serial and forward, and 20 of tswapcat: 180 runs.

run_part_d <- function() {
  data_env <- new.env()
  utils::data("dune", package = "vegan", envir = data_env)
  utils::data("doubs", "aravo", package = "ade4", envir = data_env)
  mats <- list(dune = as.matrix(data_env$dune), doubs = as.matrix(data_env$doubs$fish),
               aravo = as.matrix(data_env$aravo$spe))
  runs <- list(c("curvecat", "serial"), c("curvecat", "forward"), c("swapcat", "serial"),
               c("swapcat", "forward"), c("tswapcat", "forward"), c("tswapcat", "forward"))
  jobs <- list()
  for (nm in names(mats)) for (r in runs) jobs[[length(jobs) + 1]] <- list(m = nm, a = r[1], con = r[2])
  seeds <- streams(length(jobs), seed + 4)
  for (i in seq_along(jobs)) jobs[[i]]$stream <- seeds[[i]]
  stat <- function(m) c(rows = sum(m[-1, ] == m[-nrow(m), ]), cols = sum(m[, -1] == m[, -ncol(m)]))
  work <- function(job) {
    use_stream(job$stream)
    vapply(1:10, function(k) {
      warned <- FALSE
      withCallingHandlers(
        morvane::null_test(mats[[job$m]], stat, algorithm = job$a, construction = job$con,
                           progress = FALSE),
        morvane_warning_mixing = function(w) {
          warned <<- TRUE
          invokeRestart("muffleWarning")
        },
        morvane_warning_tswapcat = function(w) invokeRestart("muffleWarning")
      )
      warned
    }, TRUE)
  }
  res <- run_pieces(jobs, work)
  data.frame(matrix = vapply(jobs, `[[`, "", "m"), algorithm = vapply(jobs, `[[`, "", "a"),
             construction = vapply(jobs, `[[`, "", "con"), runs = 10L,
             warned = vapply(res, sum, 0), stringsAsFactors = FALSE)
}

defaults_lines <- function(d) {
  agg <- stats::aggregate(cbind(runs, warned) ~ matrix + algorithm + construction, d, sum)
  c("(d) The defaults on real data (two statistics per run): runs with a mixing warning.",
    sprintf("  %-6s %-9s %-8s %4d runs, %d warned", agg$matrix, agg$algorithm, agg$construction,
            agg$runs, agg$warned),
    sprintf("  %d of %d default runs warned.", sum(d$warned), sum(d$runs)))
}

# ---------------------------------------------------------------------------------
# (e) Several statistics at once: the family-wise level of the adjusted p-values

# Three statistics of one test, each a weighted sum of the cells read in another
# order (as they are, rows reversed, transposed): each tells every matrix of the
# class apart, so each serial p-value is valid, and they depend on one another.
# Holm's adjustment (null_test()'s default) must then reject any of the three at
# level a in at most a share a of the cases; the raw p-values, as a contrast,
# reject some statistic more often. 99 null values, one-sided, so that an adjusted
# p-value can reach 0.03 (19 would keep Holm's above every level tested).
run_part_e <- function() {
  class <- reachable_class(binary4, "curvecat")
  f <- weighted_sum(16)
  stat3 <- function(m) c(cells = f(m), reversed = f(m[nrow(m):1, ]), transposed = f(t(m)))
  jobs <- lapply(split_cases(n_cases), function(n) list(n = n))
  seeds <- streams(length(jobs), seed + 3)
  for (i in seq_along(jobs)) jobs[[i]]$stream <- seeds[[i]]
  work <- function(job) {
    use_stream(job$stream)
    vapply(seq_len(job$n), function(k) {
      x <- class[[sample.int(length(class), 1L)]]
      test <- suppressWarnings(morvane::null_test(x, stat3, 99L, thin = 1L,
                                                  alternative = "greater", progress = FALSE))
      c(adjusted = vapply(levels_tested, function(a) any(test$p_adjusted <= a), TRUE),
        raw = vapply(levels_tested, function(a) any(test$p <= a), TRUE))
    }, logical(2 * length(levels_tested)))
  }
  res <- do.call(cbind, run_pieces(jobs, work))
  rate <- rowMeans(res)
  n <- ncol(res)
  adjusted <- rate[seq_along(levels_tested)]
  raw <- rate[length(levels_tested) + seq_along(levels_tested)]
  se <- sqrt(levels_tested * (1 - levels_tested) / n)
  z <- (adjusted - levels_tested) / se
  list(n = n, adjusted = adjusted, raw = raw, se = se, z = z,
       fails = sum(z > qnorm(1 - 0.01 / length(levels_tested))))
}

e_lines <- function(c_res) {
  c(sprintf("(e) Three statistics at once (the cells' weighted sum as they are, rows reversed, transposed) on binary4, curvecat serial, thin 1, 99 null values, %d cases, one-sided (greater):", c_res$n),
    sprintf("  a = %.2f: any Holm-adjusted p <= a in %.3f of the cases (se %.3f, z %+.2f); any raw p <= a in %.3f",
            levels_tested, c_res$adjusted, c_res$se, c_res$z, c_res$raw),
    sprintf("  family-wise level of Holm's adjustment: %s", if (c_res$fails) "FAILS" else "holds"))
}

# ---------------------------------------------------------------------------------
# (f) Decisions at a level (`decide`): the level and the resampling risk
#
# The level: x drawn uniformly from an enumerated class (as in (a)), or a shuffle
# of the fixture for c0cat and r0cat, and null_test(x, stat, budget, decide = a)
# with the parallel construction (thin 1, 2, 5, "alternating") or c0cat and r0cat:
# a true null is "rejected" in at most a share a of the cases, one- and two-sided,
# at a = 0.05 and 0.10, whatever the draw at which each run was settled.
# The resampling risk: for c0cat the null matrices are the column shuffles of x,
# each distinct arrangement equally likely, so on a 6 x 3 matrix (8,000 of them)
# the ideal p-value, that of infinitely many null matrices, is known exactly. For
# x whose ideal p-value lies near the level, a decision that differs from the
# ideal one (rejected while the ideal p-value is above a, or not rejected while it
# is below) must come in at most a share `risk` of the runs; the share left
# undecided at the budget is shown beside it (only an ideal p-value within
# `risk` below a may stay open for ever).

decide_budget <- 2000L
decide_levels <- c(0.05, 0.10)

settings_f <- function() {
  out <- list()
  for (algorithm in c("curvecat", "swapcat")) for (thin in c(1L, 2L, 5L)) {
    out[[length(out) + 1]] <- setting(algorithm, "parallel", "alternating", thin)
  }
  for (algorithm in c("c0cat", "r0cat")) out[[length(out) + 1]] <- setting(algorithm, "independent")
  out
}

decided_case <- function(x, stat, s, alternative, level) {
  args <- list(x, stat, decide_budget, algorithm = s$algorithm, thin = s$thin, swaps = s$swaps,
               alternative = alternative, decide = level, progress = FALSE)
  if (s$construction != "independent") args$construction <- s$construction
  test <- suppressWarnings(do.call(morvane::null_test, args))
  c(rejected = test$decision[[1]] == "rejected", undecided = test$decision[[1]] == "undecided",
    drawn = ncol(test$null))
}

run_part_f_level <- function() {
  classes <- lapply(c(binary4 = "binary4", three4 = "three4"), function(name) {
    lapply(c(curvecat = "curvecat", swapcat = "swapcat"), function(a) reachable_class(fixtures_a[[name]], a))
  })
  stats <- lapply(fixtures_a, function(m) weighted_sum(length(m)))
  jobs <- list()
  for (name in c("binary4", "three4")) for (s in settings_f()) {
    for (n in split_cases(n_cases)) jobs[[length(jobs) + 1]] <- list(matrix = name, s = s, n = n)
  }
  seeds <- streams(length(jobs), seed + 5)
  for (i in seq_along(jobs)) jobs[[i]]$stream <- seeds[[i]]
  work <- function(job) {
    use_stream(job$stream)
    class <- classes[[job$matrix]][[job$s$algorithm]]
    out <- array(0, c(3, job$n, length(alternatives), length(decide_levels)))
    for (k in seq_len(job$n)) {
      x <- if (is.null(class)) {
        getExportedValue("morvane", job$s$algorithm)(fixtures_a[[job$matrix]])
      } else class[[sample.int(length(class), 1L)]]
      for (j in seq_along(alternatives)) for (l in seq_along(decide_levels)) {
        out[, k, j, l] <- decided_case(x, stats[[job$matrix]], job$s, alternatives[[j]],
                                       decide_levels[[l]])
      }
    }
    list(job = job, out = out)
  }
  pieces <- run_pieces(jobs, work)
  keys <- vapply(pieces, function(p) paste(p$job$matrix, p$job$s$algorithm, p$job$s$thin), "")
  do.call(rbind, lapply(unique(keys), function(key) {
    ps <- pieces[keys == key]
    s <- ps[[1]]$job$s
    all <- do.call(abind_cases, lapply(ps, `[[`, "out"))
    do.call(rbind, lapply(seq_along(alternatives), function(j) {
      do.call(rbind, lapply(seq_along(decide_levels), function(l) {
        n <- dim(all)[2]
        rate <- mean(all[1, , j, l])
        data.frame(matrix = ps[[1]]$job$matrix, algorithm = s$algorithm,
                   construction = s$construction, thin = s$thin, alternative = alternatives[[j]],
                   level = decide_levels[[l]], cases = n, rejected = rate,
                   se = sqrt(decide_levels[[l]] * (1 - decide_levels[[l]]) / n),
                   undecided = mean(all[2, , j, l]), drawn = mean(all[3, , j, l]),
                   stringsAsFactors = FALSE)
      }))
    }))
  }))
}

# Cases side by side: the second dimension of each piece's array.
abind_cases <- function(...) {
  parts <- list(...)
  d <- dim(parts[[1]])
  out <- array(0, c(d[1], sum(vapply(parts, function(p) dim(p)[2], 0)), d[3], d[4]))
  at <- 0
  for (p in parts) {
    out[, at + seq_len(dim(p)[2]), , ] <- p
    at <- at + dim(p)[2]
  }
  out
}

# Every distinct column arrangement of m: the states c0cat's shuffles reach, all
# equally likely.
column_states <- function(m) {
  per_column <- lapply(seq_len(ncol(m)), function(j) {
    ones <- utils::combn(nrow(m), sum(m[, j]))
    lapply(seq_len(ncol(ones)), function(k) {
      v <- integer(nrow(m))
      v[ones[, k]] <- 1L
      v
    })
  })
  grid <- expand.grid(lapply(per_column, seq_along))
  lapply(seq_len(nrow(grid)), function(i) {
    do.call(cbind, lapply(seq_len(ncol(m)), function(j) per_column[[j]][[grid[i, j]]]))
  })
}

risk_matrix <- rbind(c(1L, 1L, 0L), c(1L, 0L, 1L), c(0L, 1L, 1L), c(1L, 0L, 0L),
                     c(0L, 1L, 0L), c(0L, 0L, 1L))
risk_level <- 0.05
risk_budget <- 5000L
risk_bounds <- c(0.02, 0.005)
# The ideal p-values sought, as multiples of the level: the x of each is the state
# whose ideal p-value is nearest.
risk_targets <- c(0.5, 0.8, 1.25, 2)

run_part_f_risk <- function() {
  states <- column_states(risk_matrix)
  stat <- weighted_sum(length(risk_matrix))
  values <- vapply(states, stat, 0)
  check_no_ties(values, "the 6 x 3 matrix's column shuffles")
  ideal <- vapply(values, function(v) mean(values >= v), 0)
  picks <- vapply(risk_targets, function(m) which.min(abs(ideal - m * risk_level)), 0L)
  runs <- max(100L, as.integer(n_cases / 10))
  jobs <- list()
  for (i in seq_along(picks)) for (r in risk_bounds) {
    for (n in split_cases(runs)) jobs[[length(jobs) + 1]] <- list(pick = picks[[i]], risk = r, n = n)
  }
  seeds <- streams(length(jobs), seed + 6)
  for (i in seq_along(jobs)) jobs[[i]]$stream <- seeds[[i]]
  work <- function(job) {
    use_stream(job$stream)
    x <- states[[job$pick]]
    vapply(seq_len(job$n), function(k) {
      test <- morvane::null_test(x, stat, risk_budget, algorithm = "c0cat", alternative = "greater",
                                 decide = risk_level, risk = job$risk, progress = FALSE)
      c(rejected = test$decision[[1]] == "rejected",
        kept = test$decision[[1]] == "not rejected", drawn = ncol(test$null))
    }, numeric(3))
  }
  pieces <- run_pieces(jobs, work)
  keys <- vapply(jobs, function(j) paste(j$pick, j$risk), "")
  do.call(rbind, lapply(unique(keys), function(key) {
    res <- do.call(cbind, pieces[keys == key])
    job <- jobs[[match(key, keys)]]
    p <- ideal[[job$pick]]
    wrong <- if (p > risk_level) res["rejected", ] else res["kept", ]
    data.frame(ideal_p = p, risk = job$risk, runs = ncol(res), wrong = mean(wrong),
               se = sqrt(job$risk * (1 - job$risk) / ncol(res)),
               rejected = mean(res["rejected", ]), not_rejected = mean(res["kept", ]),
               undecided = 1 - mean(res["rejected", ]) - mean(res["kept", ]),
               drawn = mean(res["drawn", ]))
  }))
}

f_lines <- function(level_tab, risk_tab, z_crit) {
  level_tab$verdict <- ifelse((level_tab$rejected - level_tab$level) / level_tab$se > z_crit,
                              "rejects too often", "holds")
  risk_tab$verdict <- ifelse((risk_tab$wrong - risk_tab$risk) / risk_tab$se > z_crit,
                             "risk above its bound", "holds")
  fmt <- function(tab) utils::capture.output(print(format(tab, digits = 3), row.names = FALSE))
  list(
    lines = c(
      sprintf("(f) Decisions at a level (decide = a, risk 0.001, budget %d): x a true null as in (a); the rate of \"rejected\" must not exceed a by more than z = %.2f standard errors of a.",
              decide_budget, z_crit),
      fmt(level_tab), "",
      sprintf("  Resampling risk: c0cat on a 6 x 3 matrix (%d column arrangements), one-sided at %.2f, budget %d; wrong: a decision unlike that of the ideal p-value, at most `risk`.",
              length(column_states(risk_matrix)), risk_level, risk_budget),
      fmt(risk_tab),
      sprintf("  decisions: %d level rows and %d risk rows judged, %d failing",
              nrow(level_tab), nrow(risk_tab),
              sum(level_tab$verdict != "holds") + sum(risk_tab$verdict != "holds"))),
    fails = sum(level_tab$verdict != "holds") + sum(risk_tab$verdict != "holds")
  )
}

# ---------------------------------------------------------------------------------

start <- Sys.time()
cat(sprintf("level: %d cases per setting, %d workers, seed %.0f\n", n_cases, n_cores, seed))
lines <- character()
failures <- 0
if (grepl("[ab]", parts)) {
a <- run_part_a()
cat(sprintf("(a) done in %.0f s\n", as.numeric(difftime(Sys.time(), start, units = "secs"))))
b <- run_part_b()

# (a): the pieces of one setting together.
keys_a <- vapply(a$pieces, function(p) {
  s <- p$job$s
  paste(p$job$matrix, s$algorithm, s$construction, s$swaps, s$thin, weights_label(s),
        stop_label(s), s$restriction)
}, "")
tab_a <- do.call(rbind, lapply(unique(keys_a), function(k) {
  ps <- a$pieces[keys_a == k]
  s <- ps[[1]]$job$s
  r <- rates(do.call(cbind, lapply(ps, `[[`, "res")))
  cbind(data.frame(matrix = ps[[1]]$job$matrix, algorithm = s$algorithm,
                   construction = s$construction, swaps = s$swaps, thin = s$thin,
                   weights = weights_label(s), stop = stop_label(s),
                   restriction = s$restriction,
                   stringsAsFactors = FALSE), r)
}))
warned_a <- Reduce(merge_counts, lapply(a$pieces, `[[`, "warned"), integer(0))
tab_b <- do.call(rbind, lapply(seq_along(b$settings), function(j) {
  s <- b$settings[[j]]
  cbind(data.frame(algorithm = s$algorithm, construction = s$construction, thin = s$thin,
                   stringsAsFactors = FALSE), rates(b$res[[j]]))
}))

# The exact constructions (serial and parallel) judged: those with a positive
# target, package and tie-broken rate; a 1% family-wise chance of a false failure
# over them all. Runs that stop early are judged apart (judge_stopped()).
stopping_a <- tab_a$stop != "none"
serial_a <- tab_a$construction %in% c("serial", "parallel") & !stopping_a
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
tab_a$verdict[stopping_a] <- judge_stopped(tab_a[stopping_a, ], z_crit)
tab_b$verdict <- ifelse(serial_b, judge(tab_b, z_crit, rank_crit), "contrast, not judged")
failures <- sum(tab_a$verdict != "holds" & (serial_a | stopping_a)) +
  sum(tab_b$verdict != "holds" & serial_b)

forward_b <- tab_b[!serial_b & tab_b$alternative == "two.sided", ]
serial_b2 <- tab_b[serial_b & tab_b$alternative == "two.sided", ]
mb <- b$matrix
lines <- c(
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
  "  stop: early_stop (h=3: the run stops after 3 null values at least as extreme; its",
  "  rows are judged only on rejecting more often than the target, and tb.a repeats p<=a).",
  "  c0cat and r0cat: x is a shuffle of the fixture, a draw of their own null.",
  "  restricted runs: fixed: cells [1, 1] and [3, 2] of binary4 and three4 never move;",
  sprintf("  binary6: %s, row strata: rows 1-3 and 4-6; fixed+strata: cell [2, 3] fixed besides;",
          paste(apply(binary6, 1, paste, collapse = ""), collapse = " / ")),
  sprintf("  three6: %s, row+col strata: rows 1-3 and 4-6, columns 1-2 and 3-4.",
          paste(apply(three6, 1, paste, collapse = ""), collapse = " / ")),
  sprintf("  Classes reached: %s", paste(sprintf("%s %d", names(a$sizes)[!grepl("none$", names(a$sizes))],
                                               a$sizes[!grepl("none$", names(a$sizes))]), collapse = ", ")),
  "",
  table_lines(tab_a, c("matrix", "algorithm", "construction", "swaps", "thin", "weights",
                       "stop", "restriction")), "",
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
  sprintf("level: %d serial and parallel rows and %d early-stop rows (setting and alternative) judged, %d failing",
          sum(serial_a) + sum(serial_b), sum(stopping_a), failures), "")
}
if (grepl("c", parts)) {
  lines <- c(lines, verdict_lines(run_part_c()), "")
  cat(sprintf("(c) done in %.0f s\n", as.numeric(difftime(Sys.time(), start, units = "secs"))))
}
if (grepl("d", parts)) lines <- c(lines, defaults_lines(run_part_d()))
if (grepl("e", parts)) {
  e_res <- run_part_e()
  failures <- failures + e_res$fails
  lines <- c(lines, "", e_lines(e_res))
}
if (grepl("f", parts)) {
  level_f <- run_part_f_level()
  risk_f <- run_part_f_risk()
  f_res <- f_lines(level_f, risk_f, qnorm(1 - 0.01 / (nrow(level_f) + nrow(risk_f))))
  failures <- failures + f_res$fails
  lines <- c(lines, "", f_res$lines)
}
elapsed <- as.numeric(difftime(Sys.time(), start, units = "secs"))
lines <- c(
  "Level of null_test()", "",
  sprintf("%d cases per setting; nsim = %d in (a) and (b); seed %.0f; %d workers; %.0f s", n_cases,
          nsim, seed, n_cores, elapsed),
  sprintf("Command: Rscript tools/level.R%s", if (length(args)) paste0(" ", paste(args, collapse = " ")) else ""),
  "", lines)
cat("", lines, sep = "\n")
if (nzchar(out_file)) writeLines(lines, out_file)
quit(status = if (failures > 0) 1 else 0)
