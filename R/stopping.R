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
  if (anyNA(at)) ncol(null) else max(at)
}
