# The run record: the one description of a run of an algorithm. Every exported
# function that randomises (the single calls, null_matrices(), null_test(),
# burnin_trace(), commsim_cat()) makes one, so that every argument is checked
# once, in one order, against `x`, whoever the caller; nothing changes the
# record after it is made, and the engine driver takes what differs between
# the runs of a construction (a start, a burn-in, a direction) as arguments.
# What a run learns (whether it moved) is in its result, and the workers get a
# view of the record of their own (worker_view()).

# `steps_arg` and `steps_min` name the argument that holds the steps of one
# interval: `thin` for runs of many samples, `n_iter` (which may be 0) for a
# single call. `construction` is the user's (NULL: the algorithm's default), or NA
# for a caller that offers no choice and runs forward chains; `early_stop` is
# the user's too (NULL: none).
# `burnin_given`: the user gave `burnin`, and is told once when the serial
# construction does not spend it (c0cat's and r0cat's help says they ignore it).
run_record <- function(x, algorithm, nsim = 1L, burnin = 0L, thin = 1L,
                       swaps = swaps_choices, wt_row = NULL, wt_col = NULL,
                       output = output_choices, chains = 1L, progress = FALSE,
                       construction = NA, call = sys.call(-1),
                       enc = cat_encode(x, call = call),
                       steps_arg = "thin", steps_min = 1L, early_stop = NULL,
                       decide = NULL, risk = 1e-3,
                       burnin_given = FALSE, fixed = NULL, row_strata = NULL,
                       col_strata = NULL) {
  force(enc)
  nsim <- check_count(nsim, "nsim", 1, call)
  algorithm <- check_algorithm(algorithm, call = call)
  facts <- algorithm_row(algorithm)
  burnin <- check_count(burnin, "burnin", 0, call)
  thin <- check_count(thin, steps_arg, steps_min, call)
  swaps <- check_choice(swaps, swaps_choices, "swaps", call)
  output <- check_choice(output, output_choices, "output", call)
  wt <- check_pair_weights(x, algorithm, swaps, wt_row, wt_col, call)
  restriction <- check_restriction(x, algorithm, fixed, row_strata, col_strata, call)
  chains <- check_count(chains, "chains", 1, call)
  if (chains > nsim) {
    abort_arg(sprintf(
      "`chains` must be at most `nsim` (%d), not %d.", nsim, chains
    ), call)
  }
  if (!(isTRUE(progress) || isFALSE(progress))) {
    abort_arg(sprintf("`progress` must be TRUE or FALSE, not %s.", describe(progress)), call)
  }
  if (chains > 1 && !has_future()) {
    abort_arg(paste0(
      "`chains > 1` runs the chains through the future framework, which needs ",
      "the package future. Install it with install.packages(\"future\"), ",
      "or use `chains = 1`."
    ), call)
  }
  construction <- check_construction(construction, algorithm, chains, call)
  early_stop <- check_early_stop(early_stop, nsim, construction, chains, algorithm, call)
  decide <- check_decide(decide, risk, construction, chains, early_stop, algorithm, call)
  if (burnin_given && burnin > 0 && construction_facts$path[[construction]]) {
    warn("unused", paste0(
      "`burnin` is not spent by the serial construction, whose path runs through `x` ",
      "and needs none; it was ignored."
    ), call)
  }
  fields <- list(
    enc = enc,
    dim = dim(enc$mat),
    names_x = line_names(x),
    algorithm = algorithm,
    sequential = facts$sequential,
    construction = construction,
    nsim = nsim,
    # A serial path and independent draws spend no burn-in, and independent
    # draws have no interval: every sample is drawn from `x`.
    burnin = if (construction_facts$from_x[[construction]]) burnin else 0L,
    early_stop = early_stop,
    decide = decide,
    thin = if (facts$sequential) thin else min(thin, 1L),
    swaps = swaps,
    output = output,
    wt = wt,
    fixed = restriction$fixed,
    row_strata = restriction$row_strata,
    col_strata = restriction$col_strata,
    chains = chains,
    sizes = chain_sizes(nsim, chains),
    progress = progress,
    call = call
  )
  # A restriction that leaves nothing free to move is said so once, here; the
  # chains' own frozen warning then stays silent.
  fields$still <- restriction_still(fields)
  rec <- structure(fields, class = "morvane_run")
  if (rec$still) warn_restriction_still(rec)
  rec
}

# What the workers need of a run, and no more: the codes of the matrix their
# runs start from (`x`'s, or the hub's for the runs from the hub), without the
# decoding (whose closure holds `x` itself) or the user's call.
worker_view <- function(rec, mat = rec$enc$mat) {
  view <- unclass(rec)
  view$enc <- list(mat = mat, values = rec$enc$values, attrs = rec$enc$attrs)
  view$call <- NULL
  view
}

has_future <- function() requireNamespace("future", quietly = TRUE)

# Sample counts of the chains, as even as possible, the larger ones first.
chain_sizes <- function(nsim, chains) {
  nsim %/% chains + as.integer(seq_len(chains) <= nsim %% chains)
}

# The weights, checked against `x` whatever the algorithm, so that a wrong one
# never passes unnoticed, and against the mode that will (or will not) read
# them: a weight that is not read is said to be ignored, once, and dropped.
# c0cat and r0cat draw no pairs of lines and read neither.
check_pair_weights <- function(x, algorithm, swaps, wt_row, wt_col, call = sys.call(-1)) {
  names_x <- line_names(x)
  wt_row <- check_weights(wt_row, nrow(x), "wt_row", "row", names_x[[1]], call)
  wt_col <- check_weights(wt_col, ncol(x), "wt_col", "column", names_x[[2]], call)
  if (!is_sequential(algorithm)) {
    given <- c("wt_row", "wt_col")[c(!is.null(wt_row), !is.null(wt_col))]
    if (length(given)) {
      warn("unused", sprintf(
        "%s %s not used by %s, which draws no pairs of lines; %s ignored.",
        paste0("`", given, "`", collapse = " and "), if (length(given) > 1) "are" else "is",
        algorithm, if (length(given) > 1) "they were" else "it was"
      ), call)
    }
    return(list(row = NULL, col = NULL))
  }
  read <- weighed_lines(swaps)
  unused <- c("wt_row", "wt_col")[c(!read[["row"]] && !is.null(wt_row), !read[["col"]] && !is.null(wt_col))]
  if (length(unused)) {
    warn("unused", sprintf(
      "`%s` is not used when `swaps = \"%s\"`; it was ignored.", unused, swaps
    ), call)
  }
  list(row = if (read[["row"]]) wt_row, col = if (read[["col"]]) wt_col)
}

# The row and column names of `x`, or NULL: the names that results carry and
# that weights must match. A data frame's automatic row names are no names.
line_names <- function(x) {
  if (!is.data.frame(x)) {
    return(dimnames(x))
  }
  rn <- if (.row_names_info(x) < 0) NULL else row.names(x)
  if (is.null(rn) && is.null(names(x))) NULL else list(rn, names(x))
}
