# Warnings about chains that never left `x`.

# A sequential chain whose samples all equal `x` says nothing about the null. Either
# it made no move at all (frozen: with three or more categories some matrices admit
# no move of the algorithm, and a short chain may just not have moved yet), or it
# moved and came back to `x` at every sample (periodic: a matrix with a single
# checkerboard, for one, flips between two states, so an even `thin` always lands
# on `x`).
warn_if_frozen <- function(rec, moved, moves, sizes, burnin) {
  if (!rec$sequential || all(moved) || isTRUE(rec$still)) {
    return(invisible())
  }
  periodic <- !moved & moves > 0
  if (any(periodic)) {
    which_chains <- if (length(moved) == 1) {
      sprintf("The %s chain", rec$algorithm)
    } else {
      sprintf("%d of the %d %s chains", sum(periodic), length(moved), rec$algorithm)
    }
    warn(
      "periodic",
      sprintf(
        "%s moved, but came back to `x` at every sample: every interval of %s steps ended where it began, as on a matrix that reaches few others (a single checkerboard flips back with every second swap)%s, so every null matrix equals `x`. Use another `thin` (an odd one, or more steps), or another algorithm or `swaps`%s.",
        which_chains, format(rec$thin, big.mark = ",", trim = TRUE),
        restriction_clause(rec), if (restricted(rec)) ", or a looser restriction" else ""
      )
    )
  }
  frozen <- !moved & !periodic
  if (!any(frozen)) {
    return(invisible())
  }
  steps <- format(burnin + sizes[frozen] * as.double(rec$thin), big.mark = ",",
                  scientific = FALSE, trim = TRUE)
  which_chains <- if (length(moved) == 1) {
    sprintf("The %s chain never changed a single cell of `x` in its %s steps",
            rec$algorithm, steps)
  } else {
    sprintf("%d of the %d %s chains never changed a single cell of `x` (in %s steps)",
            sum(frozen), length(moved), rec$algorithm, paste(unique(steps), collapse = " or "))
  }
  warn(
    "frozen",
    sprintf(
      "%s: the matrix admits no move of %s%s, or too few steps were made, so every null matrix equals `x`.",
      which_chains, rec$algorithm, restriction_clause(rec)
    )
  )
}

# Whether the null model could not move `x` at all, so that every null matrix is
# `x` and the figures test nothing: a restriction that leaves no cell free to
# move, or a chain that never made a move (not one that moved and came back).
cannot_move <- function(rec, res) {
  isTRUE(rec$still) || (rec$sequential && !any(res$moved) && all(res$moves == 0))
}

# What print(), summary(), plot() and methods_text() say of such a test.
no_test_line <- function(test) {
  if (!isTRUE(test$frozen)) {
    return(NULL)
  }
  s <- test$settings
  why <- restriction_text(s$fixed_cells %||% 0, s$row_strata %||% 0, s$col_strata %||% 0)
  sprintf(
    "This is no test: the null model cannot move x%s, so every null matrix equals x and its p-value of 1 and SES of 0 say nothing.",
    if (is.null(why)) sprintf(" (%s made no move)", s$algorithm) else sprintf(" (%s)", why)
  )
}

# A statistic whose every null value equals the observed one, on a chain that
# moved: the null model very likely keeps it fixed (the number of categories of a
# row, under an algorithm that keeps every row's counts), and the test can tell
# nothing. Per statistic; never when the chain stood still, which has its warning.
# Only from `kept_fixed_min` null values on: a statistic that varies, but takes
# its observed value with chance q, ties in all of n independent null values
# with chance q^n (a chain's neighbours tie more often still), so one tie is
# no evidence, and five are even odds at q = 0.87; from 19 on this is below
# 0.05 for any q up to 0.85, and 19 is the fewest null values with which a
# test can give p = 0.05 at all.
kept_fixed_min <- 19

kept_fixed <- function(test, stuck) {
  fixed <- !is.na(test$equal) & test$n_null >= kept_fixed_min & test$equal == test$n_null
  stats::setNames(fixed & !stuck, names(test$observed))
}

# Two causes can keep a statistic: the margins the algorithm keeps, or the part
# of the matrices with those margins that the null model reaches from `x` (a
# chain's moves connect only some of them with three or more categories, fixed
# cells or pair weights of 0; a restriction keeps cells and strata).
kept_fixed_line <- function(test) {
  fixed <- names(test$observed)[test$constant %in% TRUE]
  if (!length(fixed)) {
    return(NULL)
  }
  s <- test$settings
  facts <- algorithm_row(s$algorithm)
  one <- length(fixed) == 1
  restriction <- restriction_text(s$fixed_cells %||% 0, s$row_strata %||% 0, s$col_strata %||% 0)
  under <- if (!is.null(restriction)) sprintf(" under the restriction (%s)", restriction) else ""
  reach <- if (s$sequential) {
    sprintf(
      ", or the chain reaches from `x` only matrices on which %s the observed value: the matrices that the moves of %s connect to `x`%s can be a small part of those with the same counts%s (with three or more categories, fixed cells or pair weights of 0)",
      if (one) "it takes" else "they take", s$algorithm, under,
      if (!is.null(restriction)) " over the free cells" else ""
    )
  } else if (!is.null(restriction)) {
    sprintf(", or the restriction (%s) does", restriction)
  }
  sprintf(
    "Every null value of %s equals the observed value, so the test cannot tell anything (%s). %s %s %s fixed, through what it keeps (%s)%s. An algorithm that keeps less would let %s vary: %s%s.",
    code_list(fixed),
    if (one) "its p-value of 1 says nothing" else "their p-values of 1 say nothing",
    if (is.null(reach)) "Very likely" else "Either",
    s$algorithm, if (one) "keeps this statistic" else "keeps these statistics", facts$keeps,
    reach %||% "",
    if (one) "it" else "them", facts$looser,
    if (!is.null(restriction)) "; so would a looser restriction" else ""
  )
}

warn_if_kept_fixed <- function(test, call) {
  line <- kept_fixed_line(test)
  if (!is.null(line)) warn("constant", line, call)
}

# Where a restriction leaves a chain few moves, the warnings name it.
restriction_clause <- function(rec) {
  if (restricted(rec)) sprintf(" under the restriction (%s)", restriction_of(rec)) else ""
}
