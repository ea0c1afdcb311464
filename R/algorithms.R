# The facts of the five algorithms, in one table that every R rule about them
# reads: which are sequential, which steps are their own reversal, the first
# direction of "alternating", the unit of a step, the default step factors and
# vegan's nearest method. tests/testthat/test-algorithms.R holds the table against
# what the routines do.

algorithm_facts <- data.frame(
  row.names = c("curvecat", "swapcat", "tswapcat", "c0cat", "r0cat"),
  # Each step changes the matrix a little, so the samples form a chain; the
  # others draw every result afresh from their input.
  sequential = c(TRUE, TRUE, TRUE, FALSE, FALSE),
  # The chance of a step from a to b equals that from b to a, so the serial
  # construction is exact. tswapcat's retries break it.
  reversible = c(TRUE, TRUE, FALSE, FALSE, FALSE),
  first_direction = c("vertical", "horizontal", "horizontal", NA, NA),
  # curvecat trades between two lines, and its direction decides which lines
  # (so which of the weights the steps read); a swap moves values alike either way.
  trades = c(TRUE, FALSE, FALSE, FALSE, FALSE),
  # The line within which a shuffle moves values: the other dimension's strata
  # mean nothing to it.
  shuffles = c(NA, NA, NA, "column", "row"),
  # Every matrix it reaches is equally likely; tswapcat's retries favour those
  # with more checkerboards.
  uniform = c(TRUE, TRUE, FALSE, TRUE, TRUE),
  # Every row keeps its category counts.
  keeps_rows = c(TRUE, TRUE, TRUE, FALSE, TRUE),
  unit = c("trade", "swap attempt", "retried swap", "shuffle", "shuffle"),
  # What every null matrix keeps of `x`, and the algorithm that keeps less of it.
  keeps = c(rep("every row's and every column's category counts", 3),
            "every column's category counts", "every row's category counts"),
  looser = c(rep("c0cat keeps only the columns' counts, r0cat only the rows'", 3),
             "r0cat keeps the rows' counts instead", "c0cat keeps the columns' counts instead"),
  # How a methods section names the algorithm's moves, and whom it cites for them.
  moves = c("curveball trades", "checkerboard swap attempts",
            "checkerboard swaps, each retried until it succeeds",
            "shuffling the cells of every column", "shuffling the cells of every row"),
  cite = c("Strona et al. 2014", "Miklos & Podani 2004", "Gotelli & Entsminger 2003",
           "Gotelli 2000", "Gotelli 2000"),
  # Default steps per line (curvecat) or per cell (the swaps); see default_steps().
  thin_factor = c(5, 20, 1, NA, NA),
  burnin_factor = c(20, 200, 2, NA, NA),
  # vegan's method that does the same with 0/1 data; the names cross over.
  vegan = c("curveball", "tswap", "swap", "c0_samp", "r0_samp"),
  stringsAsFactors = FALSE
)

# The table as named vectors, one a fact: a data frame's `[` costs some 20 µs
# a lookup, which a single call of a routine paid several times over.
algorithm_lookup <- lapply(algorithm_facts, function(fact) stats::setNames(fact, rownames(algorithm_facts)))

# One fact of one algorithm, and all the facts of one as a list.
algorithm_fact <- function(algorithm, fact) algorithm_lookup[[fact]][[algorithm]]
algorithm_row <- function(algorithm) lapply(algorithm_lookup, `[[`, algorithm)

algorithm_choices <- rownames(algorithm_facts)
sequential_algorithms <- algorithm_choices[algorithm_facts$sequential]
swaps_choices <- c("vertical", "horizontal", "alternating")
output_choices <- c("values", "index")

is_sequential <- function(algorithm) algorithm_fact(algorithm, "sequential")

# The weights a mode of a sequential algorithm reads: `wt_row` for its pairs of
# rows, `wt_col` for its pairs of columns. "vertical" draws only rows by weight,
# "horizontal" only columns, "alternating" both; the other pair of a swap is
# drawn uniformly.
weighed_lines <- function(swaps) c(row = swaps != "horizontal", col = swaps != "vertical")

# Whether a call of the algorithm on a matrix of dimensions `d` can change
# nothing: no step at all, or too few rows or columns for its moves (a swap
# needs two of each, a curvecat row trade two rows, a shuffle one cell). The
# routine then hands its input back untouched, in the value form even when the
# index form was asked for, and draws no random number; the R side skips the
# call and uses the input itself, or the index of no move.
moves_nothing <- function(algorithm, d, n_iter = 1L) {
  n_iter < 1 || switch(algorithm,
    c0cat = ,
    r0cat = d[1] == 0 || d[2] == 0,
    curvecat = d[1] <= 1,
    d[1] <= 1 || d[2] <= 1
  )
}

# An `algorithm` argument: one of `choices` in full. vegan's method names are
# refused with the name of the algorithm that does what the method does, since
# "swap" and "tswap" would otherwise pick the opposite models.
check_algorithm <- function(value, choices = algorithm_choices, call = sys.call(-1)) {
  if (is.character(value) && length(value) == 1 && value %in% algorithm_facts$vegan) {
    meant <- rownames(algorithm_facts)[algorithm_facts$vegan == value]
    use <- if (meant %in% choices) {
      sprintf("Use `algorithm = \"%s\"`.", meant)
    } else {
      sprintf("It is not one of the choices here: %s.", paste0("\"", choices, "\"", collapse = ", "))
    }
    abort_arg(sprintf(
      "`algorithm = \"%s\"` is vegan's name for a method; morvane's algorithm for it is \"%s\". %s",
      value, meant, use
    ), call)
  }
  check_choice(value, choices, "algorithm", call)
}

# The defaults of `thin` and `burnin` grow with the matrix, as the single calls'
# `n_iter` do. A swap or a trade changes a few cells, so the steps a chain needs to
# forget its last sample grow with the cells (a swapcat attempt touches 4 of them
# and most attempts fail) or with the lines (a curvecat trade deals out two whole
# lines). The factors come from bench/bench_defaults.R: on vegan's dune, ade4's
# doubs$fish and aravo$spe and a 200 x 200 binary matrix, each is the smallest
# factor of 1, 2 or 5 times a power of ten at which 999 null values have an ESS of
# at least half of them and an SES that agrees with a run at 100 times the
# thinning, and at which a chain from `x` is, after its burn-in, where the null
# mean is (swapcat's and curvecat's burn-in doubled from there, for a margin).
# swapcat needs the most steps because most of its attempts change nothing;
# tswapcat's retries make every step a swap. tswapcat's thin factor is set by its
# level instead: on a score without ties over an enumerated class of 834 matrices
# (tools/level.R, part c) a default test of a true null rejected at 0.10 in 0.14
# of the runs at 0.2, in 0.100 at 0.5 (exact: 0.095 at nsim 20; at the edge of its
# Monte Carlo error, with more mixing warnings) and in 0.087 to 0.099 at 1. The
# factors are algorithm_facts' thin_factor and burnin_factor.
default_steps <- function(x, algorithm, what) {
  d <- dim(x)
  if (length(d) != 2) {
    return(1L)
  }
  # A default given an algorithm that is not one of the choices in full is never
  # used: the checks of the run refuse the algorithm first.
  algorithm <- algorithm[1]
  if (!is.character(algorithm) || !algorithm %in% sequential_algorithms) {
    return(if (what == "thin") 1L else 0L)
  }
  factor <- algorithm_fact(algorithm, paste0(what, "_factor"))
  size <- if (algorithm == "curvecat") sum(as.double(d)) else prod(as.double(d))
  as.integer(min(max(1, ceiling(factor * size)), .Machine$integer.max))
}

#' The default steps of a chain
#'
#' The defaults of `thin` and `burnin` of [null_matrices()], [null_test()] and
#' (four times the burn-in) `steps` of [burnin_trace()] grow with the matrix:
#' a swap or a trade changes a few cells, so the steps a chain needs to forget
#' its last sample grow with the cells or the lines. `default_thin()` is
#' `a * nrow(x) * ncol(x)` for swapcat and tswapcat and `a * (nrow(x) +
#' ncol(x))` for curvecat, with `a` = 20 (swapcat), 1 (tswapcat) and 5
#' (curvecat); `default_burnin()` the same with `b` = 200, 2 and 20. Both are
#' at least 1 step and at most 2147483647. The factors were chosen by
#' measurement on vegan's `dune`, ade4's `doubs$fish` and `aravo$spe` and a
#' 200 x 200 binary matrix: the smallest factor of 1, 2 or 5 times a power of
#' ten at which a default test's SES agrees with one of a hundred times the
#' thinning. tswapcat's `a` is larger than that: on a class of 834 matrices
#' (`tools/level.R` in the package's source repository) a default test of a
#' true null rejected at level 0.10 in 0.14 of the runs at `a` = 0.2, and in
#' 0.087 to 0.099 at `a` = 1, as a test that keeps its level should. For c0cat and r0cat, which draw every null matrix afresh,
#' `default_thin()` is 1 and `default_burnin()` 0.
#'
#' @param x The observed matrix (or data frame).
#' @param algorithm The algorithm, one of `"curvecat"`, `"swapcat"`,
#'   `"tswapcat"`, `"c0cat"` and `"r0cat"` (the first of several).
#' @return A whole number of steps, as an integer.
#' @seealso [burnin_trace()] to check the burn-in on your matrix, and the
#'   effective sample size in `summary()` of a [null_test()] to check `thin`.
#' @export
#' @examples
#' x <- matrix(sample(0:1, 30 * 20, TRUE), 30)
#' default_thin(x, "swapcat")  # 20 * 30 * 20
#' default_burnin(x, "curvecat")  # 20 * (30 + 20)
default_thin <- function(x, algorithm) default_steps(x, algorithm, "thin")

#' @rdname default_thin
#' @export
default_burnin <- function(x, algorithm) default_steps(x, algorithm, "burnin")

# The first direction of `swaps = "alternating"`: curvecat begins with a row
# trade, the swap algorithms with a horizontal swap.
first_direction <- function(algorithm) algorithm_fact(algorithm, "first_direction")

# The direction the steps of a chain took. Every call of a routine starts its
# own alternation, so with one step per sample (`thin = 1`) and a burn-in of at
# most one step, "alternating" ran only its first direction.
swaps_run <- function(algorithm, swaps, burnin, thin) {
  if (swaps == "alternating" && thin == 1 && burnin <= 1) first_direction(algorithm) else swaps
}

# Which of the weights the chain read. curvecat reads `wt_row` for its row
# trades and `wt_col` for its column trades, so what counts is the direction
# that ran; an alternating swap draws its rows from `wt_row` and its columns
# from `wt_col` whichever way it goes. The record holds only the weights its
# mode reads.
weights_used <- function(rec) {
  if (!rec$sequential) {
    return(c(row = FALSE, col = FALSE))
  }
  mode <- if (algorithm_fact(rec$algorithm, "trades")) {
    swaps_run(rec$algorithm, rec$swaps, rec$burnin, rec$thin)
  } else {
    rec$swaps
  }
  weighed_lines(mode) & c(row = !is.null(rec$wt$row), col = !is.null(rec$wt$col))
}

# What one step of the algorithm is called.
step_unit <- function(algorithm) algorithm_fact(algorithm, "unit")

# "1 trade", "5,000 trades".
steps_phrase <- function(n, algorithm) {
  sprintf("%s %s%s", fmt_count(n), step_unit(algorithm), if (n == 1) "" else "s")
}
