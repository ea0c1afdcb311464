# The five routines as R sees them, and the common road of every function that
# calls them: the exported algorithms, null_matrices() and commsim_cat().

# One call of the algorithm's routine on an integer matrix of codes: `n_iter`
# steps, in the form `output` ("values" or "index"). `wt` holds the checked
# weights (`row`, `col`) of the sequential algorithms.
call_routine <- function(algorithm, mat, n_iter, output, swaps = "vertical", wt = NULL) {
  switch(algorithm,
    c0cat = .Call(`_morvane_c0cat_cpp`, mat, n_iter, output),
    r0cat = .Call(`_morvane_r0cat_cpp`, mat, n_iter, output),
    curvecat = .Call(`_morvane_curvecat_cpp`, mat, n_iter, swaps, output, wt$row, wt$col),
    swapcat = .Call(`_morvane_swapcat_cpp`, mat, n_iter, swaps, output, wt$row, wt$col),
    tswapcat = .Call(`_morvane_tswapcat_cpp`, mat, n_iter, swaps, output, wt$row, wt$col)
  )
}

# The common road of the five exported functions, with `call` the user's call
# that errors name: the arguments are checked, the categories encoded, the
# routine called and its result given the input's kind.
run_algorithm <- function(algorithm, x, n_iter, output, call, swaps = NULL,
                          wt_row = NULL, wt_col = NULL) {
  enc <- cat_encode(x, call = call)
  n_iter <- check_count(n_iter, "n_iter", 0, call)
  wt <- NULL
  if (is_sequential(algorithm)) {
    swaps <- check_choice(swaps, swaps_choices, "swaps", call)
  }
  output <- check_choice(output, output_choices, "output", call)
  if (is_sequential(algorithm)) {
    wt <- check_pair_weights(x, swaps, wt_row, wt_col, call)
  }
  index_form <- output == "index"
  # line_names(): a data frame's automatic row names are no names, here as in
  # the index arrays of null_matrices().
  if (moves_nothing(algorithm, dim(enc$mat), n_iter)) {
    if (index_form) {
      return(index_of_no_move(dim(enc$mat), line_names(x)))
    }
    return(enc$decode(enc$mat))
  }
  res <- call_routine(algorithm, enc$mat, n_iter, output, swaps, wt)
  if (index_form) as_index(res, dim(res), line_names(x)) else enc$decode(res)
}

# The weights of the sequential algorithms, checked against `x` and against the
# mode that will (or will not) read them.
check_pair_weights <- function(x, swaps, wt_row, wt_col, call = sys.call(-1)) {
  names_x <- line_names(x)
  wt_row <- check_weights(wt_row, nrow(x), "wt_row", "row", names_x[[1]], call)
  wt_col <- check_weights(wt_col, ncol(x), "wt_col", "column", names_x[[2]], call)
  unused <- switch(swaps,
    vertical = if (!is.null(wt_col)) "wt_col",
    horizontal = if (!is.null(wt_row)) "wt_row"
  )
  if (!is.null(unused)) {
    warn("unused", sprintf(
      "`%s` is not used when `swaps = \"%s\"`; it was ignored.", unused, swaps
    ), call)
  }
  list(row = wt_row, col = wt_col)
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
