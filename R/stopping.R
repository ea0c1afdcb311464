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
