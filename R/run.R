# The common road of the five exported functions: the arguments are checked, the
# categories encoded, the routine called and its result given the input's kind.
#
# A degenerate call (no iteration, or too few rows or columns to move anything)
# never reaches the routine: the routine would hand back its input, which is the
# value form even when the index form was asked for. Here the value form is the
# input itself and the index form the identity numbering; no random number is
# drawn either way, just as in the routine.

run_categories <- function(enc, x, output, degenerate, routine) {
  if (degenerate) {
    if (output == "index") {
      return(cat_identity_index(x))
    }
    return(enc$decode(enc$mat))
  }
  res <- routine(enc$mat, output)
  if (output == "index") cat_index(res, x) else enc$decode(res)
}

# The weights of the swap family, checked against `x` and against the mode that
# will (or will not) read them.
# c0cat() and r0cat(), with `call` the user's call that errors name. `routine`
# makes the .Call itself, so that R CMD check sees which routine each function uses.
run_line_shuffle <- function(x, n_iter, output, call, routine) {
  enc <- cat_encode(x, call = call)
  n_iter <- check_n_iter(n_iter, call)
  output <- check_choice(output, output_choices, "output", call)
  degenerate <- n_iter < 1 || nrow(x) == 0 || ncol(x) == 0
  run_categories(enc, x, output, degenerate, function(mat, out) {
    routine(mat, n_iter, out)
  })
}

# curvecat(), swapcat() and tswapcat(). A swap needs two columns; a curvecat row
# trade does not.
run_pair_algorithm <- function(x, n_iter, swaps, output, wt_row, wt_col,
                               needs_two_columns, call, routine) {
  enc <- cat_encode(x, call = call)
  n_iter <- check_n_iter(n_iter, call)
  swaps <- check_choice(swaps, swaps_choices, "swaps", call)
  output <- check_choice(output, output_choices, "output", call)
  wt <- check_pair_weights(x, swaps, wt_row, wt_col, call)
  degenerate <- n_iter < 1 || nrow(x) <= 1 || (needs_two_columns && ncol(x) <= 1)
  run_categories(enc, x, output, degenerate, function(mat, out) {
    routine(mat, n_iter, swaps, out, wt)
  })
}

check_pair_weights <- function(x, swaps, wt_row, wt_col, call = sys.call(-1)) {
  wt_row <- check_weights(wt_row, nrow(x), "wt_row", "row", line_names(x, 1), call)
  wt_col <- check_weights(wt_col, ncol(x), "wt_col", "column", line_names(x, 2), call)
  unused <- switch(swaps,
    vertical = if (!is.null(wt_col)) "wt_col",
    horizontal = if (!is.null(wt_row)) "wt_row"
  )
  if (!is.null(unused)) {
    warning(structure(
      class = c("morvane_warning_unused", "warning", "condition"),
      list(
        message = sprintf(
          "`%s` is not used when `swaps = \"%s\"`; it was ignored.", unused, swaps
        ),
        call = call
      )
    ))
  }
  list(row = wt_row, col = wt_col)
}

# Row or column names of `x` that weights must match; a data frame's automatic
# row names are no names.
line_names <- function(x, margin) {
  if (margin == 1 && is.data.frame(x) && .row_names_info(x) < 0) {
    return(NULL)
  }
  dimnames(x)[[margin]]
}

swaps_choices <- c("vertical", "horizontal", "alternating")
output_choices <- c("values", "index")
