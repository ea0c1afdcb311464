#' Checkerboard swaps that keep row and column categories
#'
#' `swapcat()` randomises `x` by checkerboard swaps. Every iteration draws two
#' rows and two columns; if the 2 x 2 submatrix they span is a checkerboard of two
#' different categories (`a b` over `b a`), the two categories change places
#' (`b a` over `a b`), otherwise nothing changes and the iteration is still used
#' up. Every row and every column keeps its categories with their counts. For a
#' step that always swaps, see [tswapcat()]; for faster mixing, [curvecat()].
#' This is the trial swap of Miklos and Podani (2004), vegan's `"tswap"`, for
#' any number of categories: its moves are symmetric, so a long chain visits
#' every matrix it can reach equally often. With three or more categories,
#' fixed cells or pair weights of 0 these can be fewer than all the matrices
#' with the counts of `x`, and a test is exact on the part reached (see
#' *Which matrices a chain reaches*).
#'
#' @inheritParams c0cat
#' @param n_iter The number of swap attempts, a whole number of 0 or more (0
#'   returns `x` unchanged). The default, 30000 or ten attempts per cell for
#'   matrices of more than 3000 cells (capped at 2147483647, the largest count
#'   the routines take), suits matrices where a fair share of attempts
#'   succeed; raise it for sparse checkerboards.
#' @param swaps Which way a swap moves the cells of `x`: `"vertical"` (the
#'   default) moves them within their columns, between the two rows;
#'   `"horizontal"` within their rows, between the two columns; `"alternating"`
#'   takes turns, horizontal first, starting afresh with every call. A swap leaves the same categories whichever
#'   way it goes, so the value form is the same in all three modes for the same
#'   seed (without weights); the modes differ in the index form, that is in how
#'   any data carried along with the cells moves, and in which weights they use.
#' @param wt_row,wt_col `NULL` (the default) or a square matrix of weights for
#'   the pairs of rows (`nrow(x)` x `nrow(x)`) or of columns (`ncol(x)` x
#'   `ncol(x)`): the pair of rows `i < j` is drawn with probability proportional
#'   to `wt_row[i, j]`. Only the entries above the diagonal are read, and they
#'   must be finite and not negative; a symmetric matrix works as it is. Where
#'   the matrix and `x` both have names, its rows and columns are matched to
#'   those of `x` by name. See
#'   *Swaps and weights*.
#'
#' @return With `output = "values"`, an object of the kind of `x`, with the
#'   dimnames and levels of `x`, whose every row and column holds the categories
#'   of the same row or column of `x`, with the same counts. With `output =
#'   "index"`, an integer matrix of the shape and dimnames of `x` holding, for
#'   every cell, the number (R's column-major linear index) of the cell of `x`
#'   whose category it now holds: with `swaps = "vertical"` every cell stays in
#'   its column, with `"horizontal"` in its row.
#'
#' @section Swaps and weights:
#' The weights decide which pair of lines the values move between: a vertical
#' swap draws its two rows from `wt_row` and its two columns uniformly; a
#' horizontal swap draws its two columns from `wt_col` and its two rows
#' uniformly; in `"alternating"` mode every attempt draws its rows from `wt_row`
#' and its columns from `wt_col`. A weight that the mode does not read is ignored
#' with a warning. A `NULL` weight, or one whose entries above the diagonal are
#' all 0, draws pairs uniformly; a pair of weight 0 is never drawn. Weights let,
#' for example, values move only between neighbouring sites: give `wt_row[i, j]
#' = 1` for neighbours and 0 otherwise. Row and column names of a weight matrix,
#' where both it and `x` have them, must be those of `x`.
#'
#' @section Random numbers:
#' Every attempt takes exactly four uniforms from R's generator (two for the
#' row pair, then two for the column pair), so a call takes `4 * n_iter`,
#' whatever the data and the mode, and no other random numbers. Under the same
#' [set.seed()] it gives the same result on every machine, in both output forms.
#'
#' @inheritSection morvane-package The direction of a step
#' @inheritSection morvane-package Restricted null models
#' @inheritSection morvane-package Random numbers with a restriction
#' @inheritSection morvane-package Which matrices a chain reaches
#'
#' @references
#' Gotelli, N. J. and Entsminger, G. L. (2003). Swap algorithms in null model
#' analysis. *Ecology* 84, 532-535.
#'
#' Miklos, I. and Podani, J. (2004). Randomization of presence-absence
#' matrices: comments and new algorithms. *Ecology* 85, 86-92.
#'
#' @seealso [morvane] for choosing an algorithm.
#' @family null models
#' @export
#' @examples
#' # Breeding-bird atlas: status of five species in six grid squares
#' # (confirmed, probable, possible or absent).
#' status <- c("absent", "possible", "probable", "confirmed")
#' x <- matrix(status[c(4, 1, 2, 4, 3, 1,
#'                      1, 2, 4, 4, 1, 3,
#'                      2, 4, 1, 3, 4, 1,
#'                      3, 1, 1, 2, 4, 4,
#'                      4, 3, 2, 1, 1, 2)],
#'             nrow = 5, byrow = TRUE,
#'             dimnames = list(c("wren", "robin", "dunnock", "linnet", "twite"),
#'                             paste0("sq", 1:6)))
#' set.seed(7)
#' y <- swapcat(x, n_iter = 1000)
#' y
#' # Every species and every square keeps its counts of each status:
#' all(apply(y, 1, sort) == apply(x, 1, sort))
#' all(apply(y, 2, sort) == apply(x, 2, sort))
#'
#' # Swaps only between neighbouring squares (columns next to each other).
#' near <- 1 * (abs(outer(1:6, 1:6, "-")) == 1)
#' set.seed(7)
#' swapcat(x, n_iter = 1000, swaps = "horizontal", wt_col = near)
#'
#' # Squares 1-3 and 4-6 lie on two islands: swaps stay within an island, and
#' # the wren's record in square 1 is kept where it is.
#' keep <- matrix(FALSE, 5, 6)
#' keep[1, 1] <- TRUE
#' set.seed(7)
#' swapcat(x, n_iter = 1000, fixed = keep, col_strata = rep(1:2, each = 3))
swapcat <- function(x, n_iter = min(max(30000, 10 * nrow(x) * ncol(x)), 2147483647),
                    swaps = c("vertical", "horizontal", "alternating"),
                    output = c("values", "index"), wt_row = NULL, wt_col = NULL,
                    fixed = NULL, row_strata = NULL, col_strata = NULL) {
  run_algorithm("swapcat", x, n_iter, output, sys.call(), swaps, wt_row, wt_col, fixed,
                row_strata, col_strata)
}
