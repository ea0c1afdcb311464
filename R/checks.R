# Argument checks of the exported functions. Each stops with a message that names
# the argument and says what was expected; the routines' own messages are a last
# line of defence that a user of the R functions should never meet.

# A short phrase for what a value is, for error messages.
describe <- function(x) {
  if (is.null(x)) {
    return("NULL")
  }
  if (is.data.frame(x)) {
    return("a data frame")
  }
  if (is.factor(x)) {
    return(if (is.matrix(x)) "a factor matrix" else "a factor")
  }
  if (is.object(x)) {
    return(sprintf("an object of class \"%s\"", class(x)[1]))
  }
  if (is.function(x)) {
    return("a function")
  }
  if (is.matrix(x)) {
    return(sprintf("a %d x %d %s matrix", nrow(x), ncol(x), typeof(x)))
  }
  if (is.array(x)) {
    d <- dim(x)
    return(sprintf("%s %s array of %d dimension%s (%s)", article(typeof(x)), typeof(x), length(d),
                   if (length(d) == 1) "" else "s", paste(d, collapse = " x ")))
  }
  if (is.atomic(x) && length(x) == 1) {
    shown <- if (is.character(x)) sprintf("\"%s\"", x) else format(x, digits = 15)
    return(sprintf("the %s %s", typeof(x), shown))
  }
  if (is.atomic(x)) {
    return(sprintf("%s %s vector of length %d", article(typeof(x)), typeof(x), length(x)))
  }
  sprintf("an object of type %s", typeof(x))
}

# What to do with a value that is nearly the matrix an argument needs: a
# Matrix object (package Matrix), or an array of other than two dimensions.
matrix_hint <- function(value, arg) {
  if (inherits(value, "Matrix")) {
    return(sprintf(" `as.matrix(%s)` turns the Matrix object into the plain matrix needed.", arg))
  }
  d <- dim(value)
  if (is.array(value) && length(d) != 2) {
    return(sprintf(" A matrix, of two dimensions, is needed%s.", if (length(d) == 3) {
      sprintf(": one layer of the array, such as `%s[, , 1]`, is one", arg)
    } else ""))
  }
  ""
}

article <- function(word) if (substr(word, 1, 1) %in% c("a", "e", "i", "o", "u")) "an" else "a"

# A count argument (`n_iter`, `nsim`, `burnin`, ...) as the routines and the
# chains take it: one whole number from `min` to 2^31 - 1.
check_count <- function(value, arg, min, call = sys.call(-1)) {
  ok <- is.numeric(value) && !is.object(value) && length(value) == 1 &&
    !is.na(value) && value == trunc(value) &&
    value >= min && value <= .Machine$integer.max
  if (!ok) {
    abort_arg(sprintf(
      "`%s` must be a single whole number from %d to 2147483647, not %s.",
      arg, min, describe(value)
    ), call)
  }
  as.integer(value)
}

# One of `choices`, named in full: the default (all of them) gives the first.
# An abbreviation is refused rather than matched, since a short name can pick
# another choice than the one meant (vegan's "swap" is not swapcat).
check_choice <- function(value, choices, arg, call = sys.call(-1)) {
  if (identical(value, choices)) {
    return(choices[1])
  }
  if (is.character(value) && length(value) == 1 && !is.na(value) && value %in% choices) {
    return(value)
  }
  abort_arg(sprintf(
    "`%s` must be one of %s, not %s.",
    arg, paste0("\"", choices, "\"", collapse = ", "), describe(value)
  ), call)
}

# Where the lines of `x` stand in an argument that names them (`nm`: a weight
# matrix's row or column names, a mask's, a strata vector's): NULL when either
# side has no names or they agree, otherwise the position of each of `x`'s names
# among `nm`. Names that are not the same set, or repeat, stop with a message
# naming the argument.
line_order <- function(nm, names_x, arg, what, call) {
  if (is.null(nm) || is.null(names_x) || identical(as.character(nm), as.character(names_x))) {
    return(NULL)
  }
  nm <- as.character(nm)
  at <- match(names_x, nm)
  if (!anyNA(at) && !anyDuplicated(nm) && !anyDuplicated(names_x)) {
    return(at)
  }
  differ <- c(
    if (length(setdiff(names_x, nm))) sprintf("without %s", name_list(setdiff(names_x, nm))),
    if (length(setdiff(nm, names_x))) sprintf("with %s", name_list(setdiff(nm, names_x))),
    if (anyDuplicated(nm)) sprintf("with %s more than once", name_list(unique(nm[duplicated(nm)]))),
    if (anyDuplicated(names_x)) sprintf("where `x` has %s more than once",
                                        name_list(unique(names_x[duplicated(names_x)])))
  )
  abort_arg(sprintf(
    "The %s names of `%s` are not those of the %ss of `x` (%s). Where both have names they are matched by name, so they must be the same names, in any order, each once.",
    what, arg, what, paste(differ, collapse = "; ")
  ), call)
}

# A weight matrix over the rows (`n` = nrow(x)) or the columns (`n` = ncol(x)) of
# `x`. The routines read only the entries above the diagonal, so only those have to
# be valid weights; names, where both sides have them, are matched to `x`'s.
check_weights <- function(w, n, arg, what, names_x, call = sys.call(-1)) {
  if (is.null(w)) {
    return(NULL)
  }
  if (!is.matrix(w) || is.object(w) || !typeof(w) %in% c("double", "integer", "logical")) {
    abort_arg(sprintf(
      "`%s` must be NULL or a numeric %d x %d matrix (one row and one column for each %s of `x`), not %s.%s",
      arg, n, n, what, describe(w), matrix_hint(w, arg)
    ), call)
  }
  if (nrow(w) != n || ncol(w) != n) {
    abort_arg(sprintf(
      "`%s` must be a %d x %d matrix (one row and one column for each %s of `x`), not a %d x %d matrix.",
      arg, n, n, what, nrow(w), ncol(w)
    ), call)
  }
  rows <- line_order(rownames(w), names_x, arg, what, call)
  cols <- line_order(colnames(w), names_x, arg, what, call)
  if (!is.null(rows)) w <- w[rows, , drop = FALSE]
  if (!is.null(cols)) w <- w[, cols, drop = FALSE]
  upper <- upper.tri(w)
  v <- w[upper]
  bad <- is.na(v) | !is.finite(v) | v < 0
  if (any(bad)) {
    cell <- which(upper, arr.ind = TRUE)[which(bad)[1], ]
    value <- v[which(bad)[1]]
    shown <- if (is.na(value)) "NA" else format(value, digits = 15)
    # Put in the order of `x`, the cell is named by its names in the user's matrix.
    at <- if (is.null(rows) && is.null(cols)) {
      sprintf("%d, %d", cell[[1]], cell[[2]])
    } else {
      sprintf("\"%s\", \"%s\"", rownames(w)[cell[[1]]], colnames(w)[cell[[2]]])
    }
    abort_arg(sprintf(
      "`%s` must hold finite weights of 0 or more above its diagonal, but `%s[%s]` is %s.",
      arg, arg, at, shown
    ), call)
  }
  w
}

`%||%` <- function(a, b) if (is.null(a)) b else a
