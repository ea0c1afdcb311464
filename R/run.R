# The common road of the five exported algorithms: a run record of one interval
# of `n_iter` steps from `x`, run by the chain engine, which is also what every
# routine runs. The checks come in the order the functions have always made
# them: `x`, `n_iter`, `swaps`, `output`, the weights.
run_algorithm <- function(algorithm, x, n_iter, output, call, swaps = swaps_choices,
                          wt_row = NULL, wt_col = NULL, fixed = NULL, row_strata = NULL,
                          col_strata = NULL) {
  rec <- run_record(x, algorithm, thin = n_iter, swaps = swaps, wt_row = wt_row,
                    wt_col = wt_col, output = output, call = call,
                    steps_arg = "n_iter", steps_min = 0L, fixed = fixed,
                    row_strata = row_strata, col_strata = col_strata)
  run_single(rec, x)
}
