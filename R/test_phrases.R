# A test in words: the line naming its null model, the phrases of its settings
# that methods_text() and the print of a burn-in trace share, and the notes
# under print()'s and summary()'s tables on what the figures alone do not say.

# The null model of the settings `s` in one line, as the header of print()
# names it: the algorithm, what it keeps, and how its null matrices were drawn.
null_model_line <- function(s) {
  # Settings from before restrictions existed have none.
  kept <- restriction_text(s$fixed_cells %||% 0, s$row_strata %||% 0, s$col_strata %||% 0)
  if (!s$sequential) {
    what <- paste(c(sprintf("%ss shuffled", algorithm_fact(s$algorithm, "shuffles")), kept),
                  collapse = "; ")
    chains <- if (s$chains > 1) sprintf(" in %d chains", s$chains) else ""
    return(sprintf("%s (%s), %s%s", s$algorithm, what,
                   null_matrices_phrase(s$nsim, "independent "), chains))
  }
  weights <- c("row", "column")[s$weights]
  opts <- c(
    swaps_phrase(s$algorithm, s$swaps, s$burnin, s$thin),
    if (length(weights)) sprintf("weighted %s pairs", paste(weights, collapse = " and ")),
    kept
  )
  chains <- if (s$chains > 1) {
    sprintf(" in %d chains of %s, each with", s$chains, size_list(s$chain_sizes))
  } else {
    ","
  }
  if (construction_is(s, "from_hub")) {
    return(sprintf(
      "%s (%s), %s null matrices, each %s steps from a hub %s steps before x (parallel construction, no burn-in needed)",
      s$algorithm, paste(opts, collapse = ", "), fmt_count(s$nsim), fmt_count(s$thin),
      fmt_count(s$thin)
    ))
  }
  if (construction_is(s, "path")) {
    return(sprintf(
      "%s (%s), %s on one path through x, thin %s: %s of them before x, %s after (serial construction, no burn-in needed; a step is one %s)",
      s$algorithm, paste(opts, collapse = ", "), null_matrices_phrase(s$nsim), fmt_count(s$thin),
      fmt_count(s$position), fmt_count(s$nsim - s$position), step_unit(s$algorithm)
    ))
  }
  sprintf(
    "%s (%s), %s%s burn-in %s, thin %s (forward chain from x; a step is one %s)",
    s$algorithm, paste(opts, collapse = ", "), null_matrices_phrase(s$nsim), chains,
    fmt_count(s$burnin), fmt_count(s$thin), step_unit(s$algorithm)
  )
}

# What the swaps of a chain were, as they ran (see swaps_run()).
swaps_phrase <- function(algorithm, swaps, burnin, thin) {
  if (swaps != "alternating" || thin > 1) {
    return(sprintf("swaps %s", swaps))
  }
  first <- first_direction(algorithm)
  if (swaps_run(algorithm, swaps, burnin, thin) != swaps) {
    return(sprintf(
      "%s swaps only, as \"alternating\" starts every interval with them and every interval was one step",
      first
    ))
  }
  sprintf(
    "swaps alternating in the burn-in, then %s only, as \"alternating\" starts every interval with them and `thin = 1` makes intervals of one step",
    first
  )
}

size_list <- function(sizes) {
  paste(fmt_count(unique(sizes)), collapse = " or ")
}

# What the parallel construction and an early stop mean for the figures; in the
# summary also what a stop does to the SES.
construction_notes <- function(x, summary = FALSE) {
  s <- x$settings
  notes <- NULL
  if (construction_is(s, "from_hub")) {
    notes <- paste(
      "Parallel construction: the p-value is exact at any `thin`; the SES and the power",
      "depend on how well `thin` steps mix, which burnin_trace() shows."
    )
  }
  if (!is.null(s$decide)) notes <- c(notes, decision_note(x, summary))
  h <- s$early_stop
  if (!is.null(h)) {
    notes <- c(notes, sprintf(
      "Early stop (early_stop = %s, at most %s null values): %s.%s",
      fmt_count(h), fmt_count(s$nsim_asked), stop_phrase(x, h),
      if (summary && any(!is.na(s$stopped))) {
        " The SES of a stopped run is biased by the stopping and rests on few null values; the p-value is not."
      } else ""
    ))
  }
  notes
}

# What a run stopped at a decision decided, and when: each statistic's decision
# and the null value that settled it, past six statistics how many of each.
decision_note <- function(x, summary = FALSE) {
  s <- x$settings
  name <- names(x$observed)
  decided <- s$decided
  settled <- function(i) {
    switch(x$decision[i],
      undecided = "undecided (the budget ran out first)",
      sprintf("%s at null value %s", x$decision[i], fmt_count(decided[i]))
    )
  }
  what <- if (length(name) <= 6) {
    label <- if (length(name) > 1) paste0("`", name, "` ") else ""
    paste(vapply(seq_along(name), function(i) {
      if (is.na(x$decision[i])) paste0(label[i], "no decision (its observed value is NA)") else paste0(label[i], settled(i))
    }, ""), collapse = "; ")
  } else {
    decision_counts(x$decision)
  }
  sprintf(
    "Decision at %s (risk %s%s, at most %s null values; Fischer & Ramdas 2024): %s. p is the usual p-value of the %s null values drawn; the anytime-valid p-value of the bets%s is valid whenever the run stopped.%s",
    fmt_plain(s$decide), fmt_plain(s$risk),
    if (length(name) > 1) " for each statistic, decided on its own and not adjusted for their number" else "",
    fmt_count(s$nsim_asked), what, fmt_count(ncol(x$null)),
    if (length(name) == 1) sprintf(" (%s)", fmt_p(x$p_anytime)) else " (p_anytime in as.data.frame())",
    if (summary) " The SES of a run stopped at a decision is biased by the stopping; the decision is not." else ""
  )
}

# How many statistics were decided which way: "3 rejected, 1 undecided".
decision_counts <- function(decision) {
  counts <- table(factor(ifelse(is.na(decision), "without a decision (NA)", decision),
                         c(decision_words, "without a decision (NA)")))
  paste(sprintf("%s %s", fmt_count(counts), names(counts))[counts > 0], collapse = ", ")
}

# Where each statistic stopped; past six statistics, how many stopped and
# where, and which did not. A statistic without a p-value (its observed value
# NA, or every null value) can never stop, so the run went on to its end.
stop_phrase <- function(x, h) {
  stopped <- x$settings$stopped
  name <- names(x$observed)
  no_p <- is.na(x$p)
  nth <- sprintf("the %s at least as extreme as the observed one", ordinal(h))
  few <- length(name) <= 6
  not_phrase <- sprintf(
    "fewer than %s of %s %s null values were as extreme as the observed one, so %s",
    fmt_count(h), if (few) "its" else "their", fmt_count(ncol(x$null)),
    if (few) "its p-value is the usual one" else "their p-values are the usual ones"
  )
  unstoppable <- function(i) {
    one <- length(i) == 1
    why <- if (!one) {
      "an observed value of NA, or null values all NA"
    } else if (is.na(x$observed[[i]])) {
      "its observed value is NA"
    } else {
      "all its null values are NA"
    }
    sprintf("%s no p-value (%s), so %s could not stop, and the run drew all %s null values",
            if (one) "has" else "have", why, if (one) "it" else "they", fmt_count(ncol(x$null)))
  }
  if (few) {
    label <- if (length(name) > 1) paste0("`", name, "` ") else ""
    where <- vapply(seq_along(name), function(i) {
      if (no_p[i]) {
        paste0(if (length(name) > 1) label[i] else "the statistic ", unstoppable(i))
      } else if (is.na(stopped[i])) {
        paste0(label[i], "did not stop: ", not_phrase)
      } else {
        sprintf("%sstopped at null value %s, %s", label[i], fmt_count(stopped[i]), nth)
      }
    }, "")
    return(paste(where, collapse = "; "))
  }
  done <- !is.na(stopped)
  open <- !done & !no_p
  paste(c(
    if (any(done)) sprintf(
      "%s of the %s statistics stopped, at null values %s to %s, %s",
      fmt_count(sum(done)), fmt_count(length(name)), fmt_count(min(stopped[done])),
      fmt_count(max(stopped[done])), nth
    ),
    if (any(open)) sprintf("%s did not stop: %s", code_list(name[open]), not_phrase),
    if (any(no_p)) paste(code_list(name[no_p]), unstoppable(which(no_p)))
  ), collapse = "; ")
}

# Lines under the table for what the numbers alone do not say; `ess` tells
# whether the table shows effective sample sizes.
test_notes <- function(x, ess = FALSE) {
  notes <- character()
  for (i in which(is.na(x$observed))) {
    notes <- c(notes, sprintf(
      "The observed value of `%s` is %s: its p-values and SES are NA.",
      names(x$observed)[i], x$observed[[i]]
    ))
  }
  flat <- !is.na(x$no_spread) & x$no_spread & !is.na(x$ses)
  same <- flat & x$ses == 0
  if (any(same)) {
    notes <- c(notes, sprintf(
      "SES is 0 for %s: all null values are equal to the observed value, the null has no spread.",
      code_list(names(x$observed)[same])
    ))
  }
  for (i in which(flat & !same)) {
    notes <- c(notes, sprintf(
      "SES is %s for `%s`: all null values are equal (the null has no spread), and the observed value differs from them.",
      fmt_ses(x$ses[i]), names(x$observed)[i]
    ))
  }
  dropped <- x$n_na > 0 & x$n_null > 0
  for (i in which(dropped)) {
    notes <- c(notes, sprintf(
      "%d NA or NaN null values of `%s` were dropped; its figures use %d.",
      x$n_na[i], names(x$observed)[i], x$n_null[i]
    ))
  }
  for (i in which(x$n_null == 0)) {
    notes <- c(notes, sprintf(
      "All null values of `%s` are NA or NaN: its figures are NA.", names(x$observed)[i]
    ))
  }
  n_inf <- if (is.null(x$n_inf)) rep(0, length(x$observed)) else x$n_inf
  for (i in which(n_inf > 0)) {
    notes <- c(notes, infinite_note(x, i, ess))
  }
  obs_inf <- names(x$observed)[is.infinite(x$observed)]
  if (length(obs_inf)) {
    notes <- c(notes, sprintf(
      "The observed value of %s is infinite: it counts in the p-value, but has no SES.",
      code_list(obs_inf)
    ))
  }
  c(notes, ess_above_note(x), floor_note(x))
}

# An effective sample size above the number of null values is no error: the
# chain's neighbouring values are negatively correlated, so their mean varies
# less than that of as many independent values.
ess_above_note <- function(x) {
  ess <- x$mixing$ess
  above <- !is.na(ess) & round(ess) > x$settings$nsim
  if (is.null(ess) || !any(above)) {
    return(character())
  }
  sprintf(
    "An effective sample size above the number of null values (%s of %s for %s) means the null values are negatively correlated: each tends to lie on the other side of the mean from the one before, so they estimate the null mean better than as many independent draws would.",
    count_list(ess[above]), fmt_count(x$settings$nsim), code_list(names(ess)[above])
  )
}

# What the result of the algorithm itself means, said where the result is read.
algorithm_note <- function(x) {
  if (!algorithm_fact(x$settings$algorithm, "uniform")) tswapcat_note
}

infinite_note <- function(x, i, ess) {
  v <- x$null[i, ]
  signs <- c("-Inf", "Inf")[c(any(v == -Inf, na.rm = TRUE), any(v == Inf, na.rm = TRUE))]
  n_finite <- x$n_null[i] - x$n_inf[i]
  uses <- if (ess) "null mean, sd, SES and ESS use" else "null mean, sd and SES use"
  sprintf(
    "%s of the %s null values of `%s` are %s: they count in the p-value and the quantiles, while the %s %s.",
    fmt_count(x$n_inf[i]), fmt_count(x$n_null[i]), names(x$observed)[i],
    paste(signs, collapse = " or "), uses,
    if (n_finite > 0) sprintf("only the %s finite ones", fmt_count(n_finite)) else "none, as none is finite"
  )
}

floor_note <- function(x) {
  # A run stopped at a decision drew as many as its decision needed.
  if (!is.null(x$settings$decide)) {
    return(character())
  }
  at_floor <- !is.na(x$p) & x$p <= p_floor(x$n_null, x$alternative) * (1 + 1e-9)
  if (!any(at_floor)) {
    return(character())
  }
  n <- unique(x$n_null[at_floor])
  sprintf(
    "p = %s for %s is the smallest p-value the test can give with %s null value%s (%s / (%s + 1)%s); more null matrices can give a smaller one.",
    paste(unique(fmt_p(x$p[at_floor])), collapse = ", "),
    code_list(names(x$observed)[at_floor]),
    paste(fmt_count(n), collapse = " or "), if (identical(as.double(n), 1)) "" else "s",
    if (x$alternative == "two.sided") "2" else "1",
    paste(fmt_count(n), collapse = " or "),
    if (x$alternative == "two.sided") ", two-sided" else ""
  )
}
