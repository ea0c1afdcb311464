# The chain engine as R drives it. One native call runs a whole chain (see
# src/chain.h): the burn-in, then `thin` steps before every sample, with exactly
# the draws of a run of routine calls with n_iter = burnin, thin, thin, ...
# Samples go straight into the result array, or to the statistic, which sees a
# matrix of the input's type (a data frame's cells as a matrix).

# Runs `n` samples of the run `rec` in one engine call. What differs between the
# engine calls of one run is given here, never written into the record: `from`,
# where a chain goes on (NULL for `x`, or the state, index and `moved` a piece
# of the chain left), its `burnin`, whether it runs `reversed` (the reversed
# blocks of a serial path), `attrs`, the result's attributes, and `coded`:
# samples as the codes, not the values (for a data frame, whose columns are
# made from them), and `into`, a result made by the caller that the samples are
# written into from its slice `into_first` (0-based) on. With `seeds`, a list of
# `n` L'Ecuyer-CMRG seeds, the call is a batch of runs rather than a chain:
# sample k is one interval from `from` drawn from the stream `seeds[[k]]` (the
# session's generator is then left with the last run's stream: the caller puts
# it back). Returns the samples (or statistics) with the chain's counts, and its
# last state when `keep_state`.
run_engine <- function(rec, n, statistic = NULL, from = NULL, burnin = rec$burnin,
                       reversed = FALSE, tick = NULL, keep_state = FALSE,
                       attrs = array_attributes(rec, n), coded = FALSE, into = NULL,
                       into_first = 0L, seeds = NULL) {
  out <- new.env(parent = emptyenv())
  job <- engine_job(rec, n, statistic, from, burnin, reversed, tick, keep_state, attrs,
                    coded, out, into, into_first, seeds)
  value <- .Call(`_morvane_chain_cpp`, job)
  if (!is.null(out$failure)) {
    stop_too_large(prod(rec$dim), n, conditionMessage(out$failure), rec$call)
  }
  if (isTRUE(out$seed_reset)) warn_seed_reset()
  list(value = value, moved = out$moved, moves = out$moves, state = out$state,
       index = out$index)
}

# The job of one engine call: everything the engine reads, and nothing else. The
# engine writes the chain's counts and, with `keep_state`, its last state into
# the environment `out`.
engine_job <- function(rec, n, statistic = NULL, from = NULL, burnin = rec$burnin,
                       reversed = FALSE, tick = NULL, keep_state = FALSE,
                       attrs = array_attributes(rec, n), coded = FALSE,
                       out = new.env(parent = emptyenv()), into = NULL, into_first = 0L,
                       seeds = NULL) {
  index_form <- rec$output == "index"
  moved <- isTRUE(from$moved)
  list(
    algorithm = rec$algorithm,
    start = if (is.null(from$state)) rec$enc$mat else from$state,
    start_index = from$index,
    # Once a chain has moved, nothing is compared with `x`.
    x = if (!moved) rec$enc$mat,
    moved = moved,
    swaps = rec$swaps,
    start_direction = if (reversed) reversed_start(rec) else "first",
    wt_row = rec$wt$row,
    wt_col = rec$wt$col,
    fixed = rec$fixed,
    row_strata = as.vector(rec$row_strata),
    col_strata = as.vector(rec$col_strata),
    burnin = burnin,
    seeds = seeds,
    thin = rec$thin,
    nsim = n,
    output = rec$output,
    values = if (!index_form && !coded) rec$enc$values,
    sample_attrs = sample_attributes(rec),
    array_attrs = if (is.null(statistic)) attrs,
    into = if (is.null(statistic)) into,
    into_first = into_first,
    # A built-in statistic is computed by the engine itself, with no call into R.
    builtin = builtin_of_run(statistic, rec),
    statistic = if (!is_builtin(statistic)) statistic,
    check_value = check_value,
    new_store = new_store,
    tick = tick,
    keep_state = keep_state,
    out = out
  )
}

# The store of a run, refused before it is made when it cannot fit: the result
# array of a run without a statistic, or the values of a built-in statistic
# whose width is known before the run.
check_store <- function(rec, statistic) {
  if (is_builtin(statistic)) {
    return(check_builtin_store(statistic, rec))
  }
  if (!is.null(statistic)) {
    return(invisible())
  }
  check_memory(prod(as.double(rec$dim)) * rec$nsim, result_type(rec), "nsim", rec$nsim,
               sprintf("null matrices of %s cells", format(prod(rec$dim), big.mark = ",")),
               rec$call, ", or `statistic` to keep only a statistic of every null matrix")
}

# The type of the null matrices' cells as they are stored.
result_type <- function(rec) {
  if (is.null(rec$enc$values) || rec$output == "index") "integer" else typeof(rec$enc$values)
}

# The cells' own attributes: a factor's levels and class; none in the index form.
cell_attributes_of <- function(rec) if (rec$output != "index") rec$enc$attrs

# The attributes of a null matrix as the statistic sees it.
sample_attributes <- function(rec) {
  c(list(dim = rec$dim), if (!is.null(rec$names_x)) list(dimnames = rec$names_x),
    cell_attributes_of(rec))
}

# The attributes of an array of `n` null matrices.
array_attributes <- function(rec, n) {
  c(
    list(dim = c(rec$dim, n)),
    if (!is.null(rec$names_x)) list(dimnames = c(rec$names_x, list(NULL))),
    cell_attributes_of(rec)
  )
}

# The direction with which a reversed block starts. A block of "alternating" runs
# the directions first, second, first, ...; its reversal runs them in the reverse
# order, so it starts with the block's last direction, the second one when `thin`
# is even.
reversed_start <- function(rec) {
  if (rec$swaps == "alternating" && rec$thin %% 2 == 0) "second" else "first"
}

# A statistic that resets the seed does so in every engine call of a run (both
# halves of a serial path, every chain and every piece of one): the run says so
# once.
once_per_run <- function(expr) {
  said <- FALSE
  withCallingHandlers(expr, morvane_warning_seed = function(w) {
    if (said) invokeRestart("muffleWarning")
    said <<- TRUE
  })
}

warn_seed_reset <- function() {
  warn("seed", paste0(
    "`statistic` resets R's random-number generator (with set.seed(), for example): ",
    "after every null matrix the chain went on from the same draws, so it repeats ",
    "itself. A statistic that needs random numbers should draw them without setting the seed."
  ))
}

# A single call of an algorithm: one interval of `rec$thin` steps from `x`, in the
# form asked for and of the kind of `x`. A call that can change nothing draws
# nothing: `x` comes back as it is, or the index of no move.
run_single <- function(rec, x) {
  index_form <- rec$output == "index"
  if (moves_nothing(rec$algorithm, rec$dim, rec$thin)) {
    if (index_form) {
      return(index_of_no_move(rec$dim, rec$names_x))
    }
    return(rec$enc$decode(rec$enc$mat))
  }
  # The engine writes a matrix of the final kind, except for a data frame,
  # whose columns are made from the codes.
  frame <- is.data.frame(x) && !index_form
  attrs <- if (frame) list(dim = rec$dim) else sample_attributes(rec)
  res <- run_engine(rec, 1L, burnin = 0L, attrs = attrs, coded = frame)
  if (frame) rec$enc$decode(res$value) else res$value
}

# The forward chains of a run, from `x`: the samples or statistics, with the
# chains' counts.
run_forward <- function(rec, statistic, label = "Null matrices") {
  check_store(rec, statistic)
  res <- if (rec$chains == 1) {
    run_one_chain(rec, statistic, label)
  } else {
    run_chains(rec, statistic)
  }
  warn_if_frozen(rec, res$moved, res$moves, rec$sizes, rec$burnin)
  res
}

# A single chain in this session, with the progress of the run.
run_one_chain <- function(rec, statistic, label) {
  shown <- run_progress(rec$nsim, rec$progress, label)
  on.exit(shown$close())
  res <- run_engine(rec, rec$nsim, statistic, tick = shown$tick_from(0L))
  shown$finish()
  res
}

# --- Statistics -------------------------------------------------------------------

# What the engine calls when a statistic's value is not a plain atomic vector of
# the first value's length (`expected`, or -1 for the first), or not named as
# the first one (`names`): the one check of a statistic's value, which stops
# with the package's message or hands back the value without its class, in the
# order of the first value's names.
check_value <- function(value, k, expected, names = NULL) {
  statistic_value(value, "statistic", if (expected < 0) NA else expected, numbers = FALSE,
                  first = "the first null matrix", names = names)
}

# The store of the statistics, made once the first value shows their type and
# number.
new_store <- function(value, nsim) {
  width <- length(value)
  check_memory(as.double(width) * nsim, typeof(value), "nsim", nsim,
               sprintf("null matrices with %s statistic value%s each", fmt_count(width),
                       if (width == 1) "" else "s"),
               NULL, ", or a statistic of fewer values")
  new_statistics(typeof(value), length(value), nsim)
}

new_statistics <- function(type, width, n) {
  size <- as.double(width) * n
  tryCatch(vector(type, size), error = function(e) {
    abort_arg(sprintf(
      "`statistic` returned %d values, so %d null matrices need %s of them, more than R could allocate (%s). Use a smaller `nsim` or a statistic of fewer values.",
      width, n, format(size, big.mark = ","), conditionMessage(e)
    ), NULL)
  })
}

# The statistics of several runs or chains, each a list of pieces, in order. Each
# piece's rows are named by its own first value, so they are matched by name to
# the first piece's.
combine_statistics <- function(parts) {
  pieces <- unlist(parts, recursive = FALSE)
  widths <- vapply(pieces, function(p) if (is.matrix(p)) nrow(p) else 1L, 1L)
  if (any(widths != widths[1])) {
    stop_null_statistic(sprintf(
      "`statistic` returned %d values in one chain but %d in another; it must return the same number every time.",
      widths[1], widths[widths != widths[1]][1]
    ))
  }
  if (widths[1] == 1 && !is.matrix(pieces[[1]])) {
    return(unlist(pieces, use.names = FALSE))
  }
  names <- rownames(pieces[[1]])
  if (!is.null(names)) {
    pieces <- lapply(pieces, function(p) {
      if (identical(rownames(p), names)) p else p[matched_rows(p, names), , drop = FALSE]
    })
  }
  do.call(cbind, pieces)
}

matched_rows <- function(piece, names) {
  matched_names(stats::setNames(seq_len(nrow(piece)), rownames(piece)), names, "statistic",
                "another chain's first null matrix")
}
