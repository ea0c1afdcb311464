# The constructions of the null values, in one table that every rule about them
# reads: what each needs of the algorithm, what it takes and spends, how its
# values are judged. A test made before there was a choice ran forward.

construction_choices <- c("serial", "forward", "parallel")

# One named vector a fact, over the four constructions (c0cat's and r0cat's
# independent draws the fourth).
construction_facts <- local({
  fact <- function(serial, forward, parallel, independent) {
    c(serial = serial, forward = forward, parallel = parallel, independent = independent)
  }
  list(
    # Exact only for steps that are their own reversal (curvecat's, swapcat's).
    needs_reversible = fact(TRUE, FALSE, TRUE, FALSE),
    # Runs several chains, when asked.
    takes_chains = fact(FALSE, TRUE, FALSE, TRUE),
    # Why `chains > 1` is refused.
    one_chain = fact(
      paste0("`chains > 1` runs forward chains from `x`, while the serial construction draws one ",
             "path through `x`. Use `chains = 1`, or `construction = \"forward\"`."),
      NA,
      paste0("The parallel construction spreads its runs over the plan's workers by itself, ",
             "and its null values do not depend on the plan; `chains` is for forward chains. ",
             "Use `chains = 1` with `construction = \"parallel\"`, and set the workers with future::plan()."),
      NA
    ),
    # Its null values can be judged one at a time in the order they are drawn,
    # so that a run can stop early; or why not.
    stops_early = fact(FALSE, FALSE, TRUE, TRUE),
    no_stop = fact(
      "the serial construction cannot stop early, as its position of `x` on the path needs `nsim` in advance",
      "the values of a forward chain from `x` are not exchangeable with the observed one",
      NA, NA
    ),
    # Spends a burn-in: its chains start at `x`.
    from_x = fact(FALSE, TRUE, FALSE, FALSE),
    # One path through `x`, part of it before `x`: it needs no burn-in, and its
    # values have a position.
    path = fact(TRUE, FALSE, FALSE, FALSE),
    # Its values are the ends of independent runs from a common hub.
    from_hub = fact(FALSE, FALSE, TRUE, FALSE),
    # Its values form chains, whose mixing the effective sample size judges.
    judged_by_ess = fact(TRUE, TRUE, FALSE, FALSE)
  )
})

# The construction of a test's settings.
construction_of <- function(s) s$construction %||% "forward"

# Whether the construction of the settings `s` has `fact`.
construction_is <- function(s, fact) isTRUE(construction_facts[[fact]][[construction_of(s)]])

# The columns of the null values that each chain made, in chain order (a serial
# path is one chain).
chain_ranges <- function(settings) {
  ends <- cumsum(settings$chain_sizes)
  lapply(seq_along(ends), function(k) seq_len(settings$chain_sizes[k]) + ends[k] - settings$chain_sizes[k])
}

# The run of a construction: its null values, or statistics, with the chains'
# counts. `stop_rule` stops a run that can stop early.
run_construction <- function(rec, statistic, stop_rule = NULL) {
  switch(rec$construction,
    serial = run_serial(rec, statistic),
    parallel = run_parallel(rec, statistic, stop_rule),
    independent = if (!is.null(stop_rule)) run_independent(rec, statistic, stop_rule) else run_forward(rec, statistic),
    run_forward(rec, statistic)
  )
}

# How the null values are drawn. The serial and the parallel construction need
# steps whose reversal is the step itself, which curvecat's and swapcat's are and
# tswapcat's, with their retries, are not; c0cat and r0cat draw every null matrix
# afresh and have nothing to construct. NULL is the algorithm's default: serial
# where it can be, forward otherwise; NA (a caller without the argument) forward.
check_construction <- function(construction, algorithm, chains, call) {
  if (!is_sequential(algorithm)) {
    if (!is.null(construction) && !identical(construction, NA)) {
      abort_arg(sprintf(
        "`construction` is for the sequential algorithms; %s draws every null matrix afresh from `x`, so there is nothing to construct. Leave `construction` out (NULL).",
        algorithm
      ), call)
    }
    return("independent")
  }
  if (identical(construction, NA)) {
    return("forward")
  }
  reversible <- algorithm_fact(algorithm, "reversible")
  if (is.null(construction)) {
    construction <- if (!reversible || isTRUE(chains > 1)) "forward" else "serial"
  }
  construction <- check_choice(construction, construction_choices, "construction", call)
  if (construction_facts$needs_reversible[[construction]] && !reversible) {
    abort_arg(sprintf(paste0(
      "`construction = \"%s\"` needs a chain whose steps are their own reversal, as ",
      "curvecat's and swapcat's are; tswapcat's retries are not, and its null is not ",
      "uniform, so its null values come from the forward chain (`construction = \"forward\"`)."
    ), construction), call)
  }
  if (!construction_facts$takes_chains[[construction]] && isTRUE(chains > 1)) {
    abort_arg(construction_facts$one_chain[[construction]], call)
  }
  construction
}

# A `construction` the user gave. NA is the mark of the callers that offer no
# choice, so a user's NA would run the forward chain unasked: it is refused as
# NA_character_ is.
given_construction <- function(construction) {
  if (identical(construction, NA)) NA_character_ else construction
}

# How methods_text() says where the null values came from.
construction_sentence <- function(s) {
  steps <- steps_phrase(s$thin, s$algorithm)
  switch(s$construction,
    independent = "Every null matrix was drawn afresh from the observed one.",
    serial = sprintf(
      "The null matrices were taken %s apart on one path through the observed matrix (Besag & Clifford 1989), %s of them before it and %s after.",
      steps, fmt_count(s$position), fmt_count(s$nsim - s$position)
    ),
    parallel = sprintf(
      "Each null matrix was reached in %s from a common matrix, itself reached from the observed one by the reversed chain (the parallel construction of Besag & Clifford 1989).",
      steps
    ),
    forward = sprintf(
      "The null matrices were taken %s apart on %s from the observed matrix, after a burn-in of %s.",
      steps, if (s$chains > 1) sprintf("%d forward chains", s$chains) else "a forward chain",
      steps_phrase(s$burnin, s$algorithm)
    ),
    sprintf("The null values came from the %s construction.", s$construction)
  )
}
