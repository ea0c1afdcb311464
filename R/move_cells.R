#' Move per-cell data the way a null matrix moved its cells
#'
#' The index form of every algorithm (`output = "index"`) tells, for every cell
#' of a null matrix, which cell of `x` it came from. `move_cells()` applies that
#' move to other data recorded cell by cell with the categories, for example
#' the abundance or the cover that goes with each category, so that the data
#' travel with their categories.
#'
#' Use `move_cells()` rather than `y[index]`: when `y` has two columns, R reads
#' an index matrix of two columns as pairs of row and column numbers. Where raw
#' indexing is wanted, `y[c(index)]` gives the cells as a vector.
#'
#' @param y The per-cell data: a matrix of any atomic type or a factor matrix,
#'   or a data frame whose columns share one type (factor columns must share
#'   their levels), with the shape of the matrix the index was made from.
#' @param index An index matrix, as `c0cat()`, `r0cat()`, `curvecat()`,
#'   `swapcat()` or `tswapcat()` return with `output = "index"`, or an index
#'   array of several, as [null_matrices()] returns with `output = "index"`.
#'
#' @return For an index matrix, an object of the kind, shape, dimnames and
#'   levels of `y` whose cell `[i, j]` holds `y`'s cell number `index[i, j]`.
#'   For an index array, an array of the same dimensions whose slice `[, , k]`
#'   is `y` moved by the index `index[, , k]`, with the dimnames of `y` (and
#'   the levels of a factor); for a data frame, an array of its columns' type.
#'
#' @seealso *The index form* in [morvane].
#' @family null models
#' @export
#' @examples
#' # Land cover of four plots in three years, and the area of each record.
#' cover <- matrix(c("forest", "scrub", "forest", "grass",
#'                   "scrub", "scrub", "grass", "forest",
#'                   "grass", "forest", "scrub", "scrub"), 4,
#'                 dimnames = list(paste0("plot", 1:4), 2001:2003))
#' area <- matrix(c(2.5, 1.0, 3.2, 0.8, 1.1, 1.9, 0.7, 2.8, 0.9, 3.0, 1.4, 1.2), 4,
#'                dimnames = dimnames(cover))
#' set.seed(2)
#' idx <- curvecat(cover, n_iter = 50, output = "index")
#' move_cells(cover, idx)
#' move_cells(area, idx)  # every area moved with its cover
#'
#' # Under the same seed the index form and the value form agree.
#' set.seed(2)
#' identical(curvecat(cover, n_iter = 50), move_cells(cover, idx))
#'
#' # Many null matrices at once.
#' set.seed(3)
#' idx3 <- null_matrices(cover, 5, "swapcat", burnin = 100, thin = 20, output = "index")
#' dim(move_cells(area, idx3))
move_cells <- function(y, index) {
  if (!is.data.frame(y) && !(is.matrix(y) && is.atomic(unclass(y)))) {
    abort_arg(sprintf(
      "`y` must be a matrix or a data frame, not %s.%s", describe(y), matrix_hint(y, "y")
    ))
  }
  nr <- NROW(y)
  nc <- NCOL(y)
  d <- dim(index)
  if (!is.numeric(index) || is.object(index) || !length(d) %in% 2:3) {
    abort_arg(sprintf(
      "`index` must be an index matrix or an index array (from `output = \"index\"`), not %s.",
      describe(index)
    ))
  }
  if (d[1] != nr || d[2] != nc) {
    abort_arg(sprintf(
      "`index` must have the %d x %d shape of `y`, not %d x %d.", nr, nc, d[1], d[2]
    ))
  }
  cells <- if (is.data.frame(y)) frame_cells(y) else y
  k <- c(index)
  if (anyNA(k) || any(k < 1 | k > as.double(nr) * nc | k != trunc(k))) {
    abort_arg(sprintf(
      "`index` must hold cell numbers from 1 to %s (those of `y`).",
      format(as.double(nr) * nc, big.mark = ",")
    ))
  }
  moved <- cells[k]
  if (length(d) == 3) {
    attributes(moved) <- c(
      list(dim = d),
      if (!is.null(line_names(y))) list(dimnames = c(line_names(y), list(dimnames(index)[[3]]))),
      cell_attributes(moved)
    )
    return(moved)
  }
  out <- y
  if (is.data.frame(y)) {
    out[] <- lapply(seq_len(nc), function(j) moved[(j - 1) * nr + seq_len(nr)])
    out <- drop_row_order(out)
  } else {
    out[] <- moved
  }
  out
}

# The cells of a data frame as one vector, column after column.
frame_cells <- function(y) {
  if (length(y) == 0) {
    return(logical())
  }
  classes <- lapply(y, class)
  same_levels <- all(vapply(y, function(col) identical(levels(col), levels(y[[1]])), TRUE))
  if (!all(vapply(classes, identical, TRUE, classes[[1]])) || !same_levels ||
      !all(vapply(y, function(col) is.atomic(col) && is.null(dim(col)), TRUE))) {
    abort_arg(paste(
      "The columns of `y` must all have one type (and factor columns one set of",
      "levels), so that a cell can move from one column to another."
    ))
  }
  cells <- unlist(lapply(y, unclass), use.names = FALSE)
  attributes(cells) <- cell_attributes(y[[1]])
  cells
}

# What makes cells more than their plain values, and must travel with them: a
# factor's levels and class, a date's class, a time's class and time zone.
cell_attributes <- function(v) {
  keep <- attributes(v)
  keep[setdiff(names(keep), c("dim", "dimnames", "names"))]
}
