# A run that can stop early stops by one rule: Besag and Clifford's
# (`early_stop`, R/early_stop.R) or a decision at a level (`decide`,
# R/decide.R). A rule gives, for the null values drawn so far (one row a
# statistic), the column at which each statistic was settled (NA while it is
# not), and the figures it adds to those of the values drawn. The run stops
# after the batch in which the last statistic was settled, and ends at that
# column: where it ends depends on the values alone, never on the batches.

stopping_rule <- function(rec, observed, alternative) {
  if (!is.null(rec$early_stop)) {
    return(besag_clifford_rule(observed, alternative, rec$early_stop))
  }
  if (!is.null(rec$decide)) {
    return(decision_rule(observed, alternative, rec$decide))
  }
  NULL
}

# The test a run's batches are given: every statistic is settled.
settles_all <- function(rule) function(null) !anyNA(rule$settled(null))

# The column at which the run ends: where the last statistic was settled, or
# the last value drawn.
rule_end <- function(rule, null) {
  at <- rule$settled(null)
  if (anyNA(at)) ncol(null) else max(1L, at)
}

# What a run that cannot stop early could use instead: the parallel
# construction where the algorithm's steps allow it, or c0cat and r0cat.
stopping_hint <- function(algorithm, can) {
  if (algorithm_fact(algorithm, "reversible")) {
    return(sprintf("Use `construction = \"parallel\"`, which %s", can))
  }
  sprintf(
    "%s's steps are not their own reversal, so none of its constructions %s. Use c0cat or r0cat, which draw every null matrix afresh",
    algorithm, can
  )
}

# A rule that stops early (`arg`: "early_stop" or "decide") needs null values
# that can be judged one at a time in the order they are drawn: a construction
# that stops early, and one chain. The parallel construction takes no chains,
# so only independent draws meet the second check.
check_stops_in_order <- function(arg, construction, chains, algorithm, can, call) {
  if (!construction_facts$stops_early[[construction]]) {
    abort_arg(sprintf(
      "`%s` needs null values that can be judged one at a time in the order they are drawn; %s. %s, or `%s = NULL`.",
      arg, construction_facts$no_stop[[construction]], stopping_hint(algorithm, can), arg
    ), call)
  }
  if (chains > 1) {
    abort_arg(sprintf(paste0(
      "`%s` draws the null values in the order of their index, which several ",
      "chains do not. Use `chains = 1` with `%s`, or `%s = NULL`."
    ), arg, arg, arg), call)
  }
  invisible()
}
