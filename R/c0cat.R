#' Shuffle every column of a categorical matrix
#'
#' `c0cat()` rearranges the cells of every column of `x` by its own uniformly
#' random permutation, independently of the other columns. Each column keeps its
#' categories with their counts; the rows are mixed. [r0cat()] is the same for
#' rows. It is the null model that fixes the column totals alone, one of those
#' compared by Gotelli (2000), for categories: vegan's `"c0_samp"` shuffles
#' the numbers of every column in the same way. Every call draws a new,
#' independent matrix, each arrangement of each column equally often.
#'
#' @param x The categorical matrix: a matrix of integer, double (whole numbers
#'   only), logical, character or factor values, or a data frame whose columns
#'   all have one of these types (factor columns are merged over their levels:
#'   every column of the result carries the union of their levels). Each
#'   distinct value is a category; `NA` is a category of its own.
#' @param n_iter Any whole number of 1 or more shuffles every column once (its
#'   size has no further effect); 0 returns `x` unchanged.
#' @param output `"values"` (the default) for the randomised matrix, `"index"`
#'   for its index form; see *The index form* in [morvane].
#' @param fixed `NULL` (the default) or a logical matrix of the shape of `x`,
#'   `TRUE` for the cells that never move, such as `is.na(x)` for cells not
#'   surveyed. See *Restricted null models*.
#' @param row_strata,col_strata `NULL` (the default) or a factor or vector with
#'   one value for each row (column) of `x`: lines exchange only within their
#'   stratum. See *Restricted null models*.
#'
#' @return With `output = "values"`, an object of the kind of `x` (an integer,
#'   double, logical, character or factor matrix, or a data frame with columns of
#'   the same type), with the dimnames and levels of `x`, whose columns hold the
#'   categories of the same columns of `x` in random order.
#'
#'   With `output = "index"`, an integer matrix of the shape and dimnames of `x`:
#'   each cell holds the number (R's column-major linear index) of the cell of
#'   `x` whose category it now holds, so that `move_cells(x, index)` gives the
#'   values. Column `j` holds a permutation of the numbers of column `j` of `x`.
#'
#' @section Random numbers:
#' `c0cat()` takes exactly `ncol(x) * (nrow(x) - 1)` uniforms from R's
#' generator, column by column, and no other random numbers; under the same
#' [set.seed()] it gives the same result on every machine, in both output
#' forms.
#'
#' @inheritSection morvane-package Restricted null models
#' @inheritSection morvane-package Random numbers with a restriction
#' @references
#' Gotelli, N. J. (2000). Null model analysis of species co-occurrence
#' patterns. *Ecology* 81, 2606-2621.
#'
#' @seealso [morvane] for choosing an algorithm, [r0cat()] for rows,
#'   [curvecat()], [swapcat()] and [tswapcat()] to keep rows and columns.
#' @family null models
#' @export
#' @examples
#' # Growth forms of the plants found on five plots in four years.
#' x <- matrix(c("tree", "shrub", "herb", "herb", "grass",
#'               "shrub", "herb", "herb", "grass", "grass",
#'               "tree", "tree", "shrub", "herb", "herb",
#'               "grass", "herb", "herb", "shrub", "tree"),
#'             nrow = 5,
#'             dimnames = list(paste0("plot", 1:5), 2021:2024))
#' set.seed(42)
#' c0cat(x)
#'
#' # Each year keeps its growth forms:
#' all.equal(apply(c0cat(x), 2, sort), apply(x, 2, sort))
#'
#' # The index form tells where each cell came from: under the same seed,
#' # the values are those of `x` at the index.
#' set.seed(42)
#' v <- c0cat(x)
#' set.seed(42)
#' idx <- c0cat(x, output = "index")
#' identical(v, move_cells(x, idx))
#' all(v == x[c(idx)])  # raw indexing needs the index as a vector
#'
#' # A plot not surveyed in 2023 stays unsurveyed, in place:
#' x[3, "2023"] <- NA
#' set.seed(42)
#' c0cat(x, fixed = is.na(x))
#' # Plots 1-2 and 3-5 lie in two valleys: each year's growth forms stay in
#' # their valley.
#' c0cat(x, fixed = is.na(x), row_strata = c("east", "east", "west", "west", "west"))
c0cat <- function(x, n_iter = 1, output = c("values", "index"), fixed = NULL,
                  row_strata = NULL, col_strata = NULL) {
  run_algorithm("c0cat", x, n_iter, output, sys.call(), fixed = fixed, row_strata = row_strata,
                col_strata = col_strata)
}
