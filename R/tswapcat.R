#' Trial swaps that keep row and column categories
#'
#' `tswapcat()` is [swapcat()] with retries: every iteration keeps drawing two
#' rows and two columns until their 2 x 2 submatrix is a checkerboard of two
#' different categories (`a b` over `b a`), and swaps it (`b a` over `a b`). If
#' none turns up in `nrow(x) * ncol(x)` attempts, the iteration passes without a
#' change. Every row and every column keeps its categories with their counts.
#' An iteration is thus (nearly always) one swap, where an iteration of
#' [swapcat()] is one attempt, so far fewer iterations are needed; each costs
#' more, and most on matrices with few checkerboards.
#'
#' @inheritParams swapcat
#' @param n_iter The number of swaps, a whole number of 0 or more (0 returns `x`
#'   unchanged). The default, 3000 or one swap per cell for matrices of more
#'   than 3000 cells (capped at 2147483647, the largest count the routines
#'   take), moves a typical cell several times.
#'
#' @inherit swapcat return
#' @inheritSection swapcat Swaps and weights
#' @inheritSection morvane Which matrices a chain reaches
#'
#' @section Random numbers:
#' Every attempt takes exactly four uniforms from R's generator (two for the row
#' pair, then two for the column pair), so an iteration takes from 4 to `4 *
#' nrow(x) * ncol(x)` of them, and there are no other random numbers. Under the
#' same [set.seed()] it gives the same result on every machine, in both output
#' forms. On a matrix without any checkerboard (for example one whose every row
#' holds a single category) every iteration uses up its whole budget of
#' attempts and changes nothing.
#'
#' @seealso [morvane] for choosing an algorithm.
#' @family null models
#' @export
#' @examples
#' # Blood groups of siblings (rows: families, columns: birth order).
#' x <- matrix(c("A", "O", "B", "O",
#'               "O", "A", "A", "AB",
#'               "B", "B", "O", "A",
#'               "O", "AB", "A", "O"),
#'             nrow = 4, byrow = TRUE,
#'             dimnames = list(paste0("family", 1:4), paste0("child", 1:4)))
#' set.seed(3)
#' tswapcat(x, n_iter = 50)
#'
#' # Without weights the value form is the same in every mode for the same
#' # seed; only the index form, where the cells went, differs.
#' set.seed(3)
#' a <- tswapcat(x, n_iter = 20, swaps = "vertical")
#' set.seed(3)
#' b <- tswapcat(x, n_iter = 20, swaps = "horizontal")
#' identical(a, b)
tswapcat <- function(x, n_iter = min(max(3000, nrow(x) * ncol(x)), 2147483647),
                     swaps = c("vertical", "horizontal", "alternating"),
                     output = c("values", "index"), wt_row = NULL, wt_col = NULL) {
  run_algorithm("tswapcat", x, n_iter, output, sys.call(), swaps, wt_row, wt_col)
}
