#' Shuffle every row of a categorical matrix
#'
#' `r0cat()` rearranges the cells of every row of `x` by its own uniformly
#' random permutation, independently of the other rows. Each row keeps its
#' categories with their counts; the columns are mixed. It is [c0cat()] for
#' rows: `r0cat(x)` equals `t(c0cat(t(x)))` under the same seed. It is the
#' null model that fixes the row totals alone (Gotelli 2000), for categories;
#' vegan's `"r0_samp"` shuffles the numbers of every row in the same way.
#'
#' @inheritParams c0cat
#' @param n_iter Any whole number of 1 or more shuffles every row once (its
#'   size has no further effect); 0 returns `x` unchanged.
#'
#' @return With `output = "values"`, an object of the kind of `x`, with the
#'   dimnames and levels of `x`, whose rows hold the categories of the same rows
#'   of `x` in random order. With `output = "index"`, an integer matrix of the
#'   shape and dimnames of `x` holding, for every cell, the number (R's
#'   column-major linear index) of the cell of `x` whose category it now holds;
#'   row `i` holds a permutation of the numbers of row `i` of `x`.
#'
#' @section Random numbers:
#' `r0cat()` takes exactly `nrow(x) * (ncol(x) - 1)` uniforms from R's
#' generator, row by row, and no other random numbers; under the same
#' [set.seed()] it gives the same result on every machine, in both output
#' forms.
#'
#' @inheritSection morvane-package Restricted null models
#' @inheritSection morvane-package Random numbers with a restriction
#' @references
#' Gotelli, N. J. (2000). Null model analysis of species co-occurrence
#' patterns. *Ecology* 81, 2606-2621.
#'
#' @seealso [morvane] for choosing an algorithm.
#' @family null models
#' @export
#' @examples
#' # Diet categories of four predators over six stomach samples each.
#' x <- matrix(c("fish", "insect", "fish", "plant",
#'               "fish", "fish", "insect", "plant",
#'               "insect", "fish", "insect", "fish",
#'               "fish", "insect", "plant", "plant",
#'               "plant", "fish", "insect", "fish",
#'               "fish", "fish", "insect", "plant"),
#'             nrow = 4, dimnames = list(c("pike", "perch", "roach", "eel"), NULL))
#' set.seed(1)
#' r0cat(x)
#'
#' # A factor matrix keeps its levels, a data frame its columns' type.
#' f <- factor(x, levels = c("plant", "insect", "fish"))
#' dim(f) <- dim(x)
#' levels(r0cat(f))
#' str(r0cat(as.data.frame(x)))
r0cat <- function(x, n_iter = 1, output = c("values", "index"), fixed = NULL,
                  row_strata = NULL, col_strata = NULL) {
  run_algorithm("r0cat", x, n_iter, output, sys.call(), fixed = fixed, row_strata = row_strata,
                col_strata = col_strata)
}
