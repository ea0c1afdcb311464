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
  if (is.atomic(x) && length(x) == 1) {
    shown <- if (is.character(x)) sprintf("\"%s\"", x) else format(x, digits = 15)
    return(sprintf("the %s %s", typeof(x), shown))
  }
  if (is.atomic(x)) {
    return(sprintf("%s %s vector of length %d", article(typeof(x)), typeof(x), length(x)))
  }
  sprintf("an object of type %s", typeof(x))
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

# A weight matrix over the rows (`n` = nrow(x)) or the columns (`n` = ncol(x)) of
# `x`. The routines read only the entries above the diagonal, so only those have to
# be valid weights; names, where both sides have them, must match `x`'s.
check_weights <- function(w, n, arg, what, names_x, call = sys.call(-1)) {
  if (is.null(w)) {
    return(NULL)
  }
  if (!is.matrix(w) || is.object(w) || !typeof(w) %in% c("double", "integer", "logical")) {
    abort_arg(sprintf(
      "`%s` must be NULL or a numeric %d x %d matrix (one row and one column for each %s of `x`), not %s.",
      arg, n, n, what, describe(w)
    ), call)
  }
  if (nrow(w) != n || ncol(w) != n) {
    abort_arg(sprintf(
      "`%s` must be a %d x %d matrix (one row and one column for each %s of `x`), not a %d x %d matrix.",
      arg, n, n, what, nrow(w), ncol(w)
    ), call)
  }
  for (nm in list(rownames(w), colnames(w))) {
    if (!is.null(nm) && !is.null(names_x) && !identical(as.character(nm), names_x)) {
      abort_arg(sprintf(
        "The row and column names of `%s` must be those of the %ss of `x`, in the same order.",
        arg, what
      ), call)
    }
  }
  upper <- upper.tri(w)
  v <- w[upper]
  bad <- is.na(v) | !is.finite(v) | v < 0
  if (any(bad)) {
    cell <- which(upper, arr.ind = TRUE)[which(bad)[1], ]
    value <- v[which(bad)[1]]
    shown <- if (is.na(value)) "NA" else format(value, digits = 15)
    abort_arg(sprintf(
      "`%s` must hold finite weights of 0 or more above its diagonal, but `%s[%d, %d]` is %s.",
      arg, arg, cell[[1]], cell[[2]], shown
    ), call)
  }
  w
}
