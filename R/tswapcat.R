#' Checkerboard swaps with retries that keep row and column categories
#'
#' `tswapcat()` is [swapcat()] with retries: every iteration keeps drawing two
#' rows and two columns until their 2 x 2 submatrix is a checkerboard of two
#' different categories (`a b` over `b a`), and swaps it (`b a` over `a b`). If
#' none turns up in `nrow(x) * ncol(x)` attempts, the iteration passes without a
#' change. Every row and every column keeps its categories with their counts.
#' An iteration is thus (nearly always) one swap, where an iteration of
#' [swapcat()] is one attempt, so far fewer iterations are needed; each costs
#' more, and most on matrices with few checkerboards. This is the sequential
#' swap (Gotelli and Entsminger 2003), vegan's `"swap"`; vegan's `"tswap"`,
#' one attempt per step, is [swapcat()]. Like every sequential swap, it does
#' not make all the matrices it reaches equally often: see *Bias*. Which
#' matrices it reaches is what [swapcat()] reaches, with three or more
#' categories, fixed cells or pair weights of 0 possibly fewer than all those
#' with the counts of `x` (see *Which matrices a chain reaches*).
#'
#' @inheritParams swapcat
#' @param n_iter The number of swaps, a whole number of 0 or more (0 returns `x`
#'   unchanged). The default, 3000 or one swap per cell for matrices of more
#'   than 3000 cells (capped at 2147483647, the largest count the routines
#'   take), moves a typical cell several times.
#'
#' @inherit swapcat return
#'
#' @section Bias:
#' Retrying until a swap succeeds makes the chain a random walk over the
#' matrices, each iteration stepping to one of the checkerboard swaps of the
#' current matrix with equal chance, and such a walk visits every matrix about
#' in proportion to how many checkerboards it has (exactly, in proportion to
#' `C / (1 - (1 - q)^B)`, with `C` its checkerboards, `q` the chance that one
#' attempt finds one of them and `B = nrow(x) * ncol(x)` the attempts allowed).
#' [swapcat()] and [curvecat()] visit every matrix they reach equally often.
#' Miklos and Podani (2004) showed this bias of the sequential swap, and
#' Lehsten and Harmand (2006) measured its effect on the p-values of
#' published co-occurrence matrices.
#'
#' The bias is not small on small matrices. The 4 x 4 presence-absence
#' matrices with row and column totals 1, 2, 2, 2 are 51, all reachable:
#' [swapcat()] and [curvecat()] visit each at 1/51 = 0.0196, `tswapcat()`
#' those with 12 checkerboards at 0.0229 each, those with 10 at 0.0192 and
#' those with 9 at 0.0173, a third more often for the first than for the last.
#' Of the 15 3 x 4 matrices with row totals 2, 2, 2 and column totals 1, 1, 2,
#' 2, those with 8 checkerboards are visited at 0.083 each and those with 6 at
#' 0.063, where an even null gives 1/15 = 0.067. These are the exact
#' stationary probabilities of the chains, which `tools/mixing.R` in the
#' package's source repository computes from their transition matrices and
#' checks against long runs of the package's chains. The bias grows with how
#' much the number of checkerboards varies among the matrices a chain reaches,
#' and a test against the null matrices of `tswapcat()` answers against a null
#' model that favours matrices with many checkerboards. On the 834 matrices
#' of a 5 x 4 matrix of four categories its law is 0.099 from uniform in total
#' variation, and the test of a true null rejects at level 0.10 noticeably more
#' often than 0.10 on a statistic that follows the checkerboards, 0.14 to 0.15 of the
#' runs however long the chain (`tools/level.R` measures it); [null_test()]
#' says so with a warning of class `"morvane_warning_tswapcat"` on every
#' tswapcat test, and so do `print()`, `summary()` and `as.data.frame()` (its
#' attribute `note`).
#'
#' @section When to use it:
#' Prefer [curvecat()] or [swapcat()] for a null model whose matrices are all
#' equally likely. `tswapcat()` is still worth using to repeat, or compare
#' with, a published analysis that used the sequential swap (vegan's
#' `"swap"`), and on matrices with few checkerboards, where most single
#' attempts of [swapcat()] fail: there `n_iter` (and `burnin` and `thin` in
#' [null_matrices()]) count the swaps made rather than attempts, which makes
#' them easier to set, at the price of the bias above.
#'
#' @inheritSection swapcat Swaps and weights
#' @inheritSection morvane-package The direction of a step
#' @inheritSection morvane-package Restricted null models
#' @inheritSection morvane-package Random numbers with a restriction
#' @inheritSection morvane-package Which matrices a chain reaches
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
#' @references
#' Gotelli, N. J. and Entsminger, G. L. (2003). Swap algorithms in null model
#' analysis. *Ecology* 84, 532-535.
#'
#' Lehsten, V. and Harmand, P. (2006). Null models for species co-occurrence
#' patterns: assessing bias and minimum iteration number for the sequential
#' swap. *Ecography* 29, 786-792.
#'
#' Miklos, I. and Podani, J. (2004). Randomization of presence-absence
#' matrices: comments and new algorithms. *Ecology* 85, 86-92.
#'
#' @seealso [morvane] for choosing an algorithm; [swapcat()], the trial swap,
#'   whose null is uniform.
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
                     output = c("values", "index"), wt_row = NULL, wt_col = NULL,
                     fixed = NULL, row_strata = NULL, col_strata = NULL) {
  run_algorithm("tswapcat", x, n_iter, output, sys.call(), swaps, wt_row, wt_col, fixed,
                row_strata, col_strata)
}
