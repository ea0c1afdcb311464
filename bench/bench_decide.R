# Decisions at a level: how many null matrices null_test(decide = 0.05) draws
# before it settles, against the fewest any decision with the same resampling
# risk needs, and against Gandy's (2009) sequential test on the same null values.
#
#   Rscript bench/bench_decide.R [--seeds N] [--budget B] [--plans]
#
# Jobs, two-sided, the parallel construction of curvecat at its default steps,
# budget 9,999, risk 0.001: ade4's doubs$fish (the sites with no fish left out)
# with stat_cscore(0), aravo$spe with stat_cscore(0) (both clearly significant),
# aravo$spe with stat_cscore(3) (clearly not). For each, over N seeds (20 by
# default): the decisions, and the draws (min, median, max). With no null value as
# extreme, a decision at a tail's level a (half the level, two-sided) with a risk
# of at most r needs at least log(r) / log(1 - a) draws (273 here; r the tail's
# share of the risk, 0.0005, gives 300): targets, printed and never asserted, a
# median within 1.5 x 273 for the significant jobs and at most 100 draws for the
# other. Gandy: his test of the same null values (the run's without stopping, up
# to the budget), each tail at half the level and half the risk, with his spending
# sequence risk * n / (n + 1000). --plans checks that the decisions and the draws
# are the same under plan(sequential) and two and four multisession workers.
args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  at <- match(name, args)
  if (is.na(at)) default else args[at + 1]
}
n_seeds <- as.integer(opt("--seeds", 20))
budget <- as.integer(opt("--budget", 9999))
suppressPackageStartupMessages(library(morvane))
data(doubs, package = "ade4")
data(aravo, package = "ade4")
fish <- doubs$fish[rowSums(doubs$fish) > 0, ]
level <- 0.05
risk <- 1e-3

jobs <- list(
  `doubs fish, stat_cscore(0)` = list(x = fish, stat = stat_cscore(0), target = "median <= 410"),
  `aravo, stat_cscore(0)` = list(x = aravo$spe, stat = stat_cscore(0), target = "median <= 410"),
  `aravo, stat_cscore(3)` = list(x = aravo$spe, stat = stat_cscore(3), target = "max <= 100")
)

decided <- function(job, seed, nsim = budget, decide = level) {
  set.seed(seed)
  null_test(job$x, job$stat, nsim, construction = "parallel", decide = decide, risk = risk,
            progress = FALSE)
}

# Gandy's boundaries at level a and risk r for up to n draws: a tail's hits S
# (null values at least as extreme) stop the test above once S >= upper[k] (the
# p-value is above a) and below once S <= lower[k], the chance of either under a
# p-value of exactly a spent by r k / (k + 1000).
gandy_bounds <- function(a, r, n) {
  upper <- lower <- numeric(n)
  mass <- 1
  spent_up <- spent_low <- 0
  for (k in seq_len(n)) {
    # The hits 0 ... k - 1 still running, shifted by this draw.
    mass <- c(mass * (1 - a), 0) + c(0, mass * a)
    allowed <- r * k / (k + 1000)
    from_top <- rev(cumsum(rev(mass)))
    up <- which(spent_up + from_top <= allowed)
    upper[k] <- if (length(up)) up[[1]] - 1 else Inf
    low <- which(spent_low + cumsum(mass) <= allowed)
    lower[k] <- if (length(low)) low[[length(low)]] - 1 else -Inf
    keep <- seq_along(mass) - 1
    spent_up <- spent_up + sum(mass[keep >= upper[k]])
    spent_low <- spent_low + sum(mass[keep <= lower[k]])
    mass[keep >= upper[k] | keep <= lower[k]] <- 0
  }
  list(upper = upper, lower = lower)
}

# The draw at which Gandy's test settles the two-sided test on `v`, and how.
gandy_decision <- function(v, obs, bounds) {
  settle <- function(hits) {
    s <- cumsum(hits)
    k <- seq_along(s)
    high <- which(s >= bounds$upper[k])
    low <- which(s <= bounds$lower[k])
    c(at = min(high, low, Inf), low = length(low) && (!length(high) || low[[1]] < high[[1]]))
  }
  tails <- list(settle(v <= obs), settle(v >= obs))
  reject <- min(Inf, unlist(lapply(tails, function(t) if (t[["low"]]) t[["at"]])))
  keep <- if (all(vapply(tails, function(t) is.finite(t[["at"]]) && !t[["low"]], TRUE))) {
    max(vapply(tails, `[[`, 0, "at"))
  } else Inf
  at <- min(reject, keep)
  list(at = if (is.finite(at)) at else length(v),
       decision = if (!is.finite(at)) "undecided" else if (reject <= keep) "rejected" else "not rejected")
}

bounds <- gandy_bounds(level / 2, risk / 2, budget)
fewest <- log(risk) / log(1 - level / 2)
rows <- list()
for (name in names(jobs)) {
  job <- jobs[[name]]
  got <- lapply(seq_len(n_seeds), function(s) decided(job, s))
  drawn <- vapply(got, function(t) ncol(t$null), 0)
  decisions <- table(vapply(got, function(t) t$decision[[1]], ""))
  # Gandy on the same null values: the run's without stopping share their start.
  gandy <- lapply(seq_len(n_seeds), function(s) {
    full <- decided(job, s, nsim = min(budget, 2000), decide = NULL)
    gandy_decision(full$null[1, ], full$observed[[1]], bounds)
  })
  g_drawn <- vapply(gandy, `[[`, 0, "at")
  rows[[name]] <- data.frame(
    job = name, decisions = paste(sprintf("%s %d", names(decisions), decisions), collapse = ", "),
    min = min(drawn), median = stats::median(drawn), max = max(drawn),
    over_fewest = round(stats::median(drawn) / fewest, 2), target = job$target,
    gandy_median = stats::median(g_drawn),
    gandy_decisions = paste(unique(vapply(gandy, `[[`, "", "decision")), collapse = ", "),
    check.names = FALSE
  )
  message(name, " done")
}
cat(sprintf("\nmorvane %s; decide = %.2f, risk = %g, two-sided, budget %d, %d seeds; fewest draws for a rejection: %.0f\n\n",
            packageVersion("morvane"), level, risk, budget, n_seeds, fewest))
print(do.call(rbind, rows), row.names = FALSE)

if ("--plans" %in% args) {
  outcome <- function() {
    lapply(jobs, function(job) lapply(1:3, function(s) {
      t <- decided(job, s)
      list(t$decision, ncol(t$null), t$p_anytime)
    }))
  }
  future::plan(future::sequential)
  want <- outcome()
  for (k in c(2, 4)) {
    future::plan(future::multisession, workers = k)
    cat(sprintf("\n%d multisession workers: %s\n", k,
                if (identical(outcome(), want)) "the same decisions and draws" else "DIFFERENT"))
  }
  future::plan(future::sequential)
}
