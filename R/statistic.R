# The statistic of a run: its value on `x`, and the one check of its value,
# whether null_test() and burnin_trace() check it in R or the chain engine hands
# null_matrices() a value it cannot store as it is.

# The statistic of the observed matrix: one or more numbers, or an error
# naming the statistic.
statistic_of_x <- function(statistic, x, label) {
  value <- tryCatch(statistic(x), error = function(e) {
    stop_null_statistic(sprintf("`%s` failed on `x`: %s%s", label, conditionMessage(e),
                                factor_hint(x, conditionMessage(e))))
  })
  statistic_value(value, label, on_x = TRUE)
}

# The one check of a statistic's value, wherever it runs: on `x` (`on_x`), on a
# null matrix in R, or when the chain engine hands a value it cannot store as it
# is (see check_value()). A value must be numbers (`numbers`; any atomic vector
# otherwise, as null_matrices() keeps any), `width` of them once the first value
# has set how many (`first`: the value on `x`, or the first null matrix's).
# Several values named by the first one (`names`) are matched by name: the same
# names in another order are put back in the first value's order.
# Returns the plain value: a plain NA counts as a missing
# number, and an atomic value loses its class.
statistic_value <- function(value, label, width = NA, on_x = FALSE, numbers = TRUE,
                            first = "`x`", names = NULL) {
  value <- missing_as_number(value)
  where <- if (on_x) "on `x`" else "on a null matrix"
  ok <- if (numbers) is_numbers(value) else is.atomic(value) && !is.null(value) && !is_classed_number(value)
  if (!ok || (on_x && length(value) == 0)) {
    stop_null_statistic(sprintf(
      "`%s` must return %s, but %s it returned %s.%s",
      label, if (numbers) "one or more numbers" else "an atomic vector", where,
      describe(value), not_numbers_hint(value)
    ))
  }
  if (!is.na(width) && length(value) != width) {
    stop_null_statistic(sprintf(
      "`%s` returned %d value%s on %s but %d on a null matrix; it must return the same number every time.",
      label, width, if (width == 1) "" else "s", first, length(value)
    ))
  }
  if (is.object(value)) {
    nm <- names(value)
    value <- as.vector(unclass(value))
    names(value) <- nm
  }
  if (is.na(width)) {
    check_value_names(value, label, if (on_x) "on `x`" else sprintf("on %s", first))
  } else if (!is.null(names) && !identical(names(value), names)) {
    value <- value[matched_names(value, names, label, first)]
  }
  value
}

# The names of the first of several values, which every later value is matched
# by: each must be there, once.
check_value_names <- function(value, label, where) {
  nm <- names(value)
  if (length(value) < 2 || is.null(nm)) {
    return(invisible())
  }
  empty <- which(is.na(nm) | !nzchar(nm))
  if (length(empty)) {
    stop_null_statistic(sprintf(
      "`%s` returned %d values %s, named but for value %s; name every value or none, since the values of the null matrices are matched to these by name.",
      label, length(value), where, paste(utils::head(empty, 5), collapse = ", ")
    ))
  }
  twice <- unique(nm[duplicated(nm)])
  if (length(twice)) {
    stop_null_statistic(sprintf(
      "`%s` returned %d values %s with the name%s %s more than once; the values of the null matrices are matched to these by name, so each name must be given once.",
      label, length(value), where, if (length(twice) == 1) "" else "s", name_list(twice)
    ))
  }
}

# Where each of the first value's `names` stands in `value`, or an error naming
# the names that differ.
matched_names <- function(value, names, label, first) {
  nm <- names(value)
  at <- if (!is.null(nm) && !anyDuplicated(nm)) match(names, nm)
  if (!is.null(at) && !anyNA(at)) {
    return(at)
  }
  differ <- if (is.null(nm)) {
    "no names"
  } else {
    missing <- setdiff(names, nm)
    extra <- setdiff(nm, names)
    twice <- unique(nm[duplicated(nm)])
    paste(c(
      if (length(missing)) sprintf("without %s", name_list(missing)),
      if (length(extra)) sprintf("with %s", name_list(extra)),
      if (length(twice)) sprintf("with %s more than once", name_list(twice))
    ), collapse = "; ")
  }
  stop_null_statistic(sprintf(
    "`%s` named its values on a null matrix otherwise than on %s (%s). Its values are matched by name, so it must give the same names every time.",
    label, first, differ
  ))
}

name_list <- function(nm) some_of(paste0("\"", nm, "\""), 5)

# Numbers as the figures take them. A factor's codes, a date's day count or a
# time's seconds are numbers underneath, but is.numeric() is FALSE for them
# and they are refused rather than silently turned into plain numbers; so are
# bit64's integer64 values, for which is.numeric() is TRUE although their
# doubles hold the bits of other numbers.
is_numbers <- function(value) is.numeric(value) && !is_classed_number(value)

is_classed_number <- function(value) {
  is.factor(value) || inherits(value, c("Date", "POSIXt", "difftime", "integer64"))
}

# A plain NA is logical: a statistic that returns it where it has no value
# means a missing number, as NA_real_ is.
missing_as_number <- function(value) {
  if (is.logical(value) && !is.object(value) && length(value) && all(is.na(value))) {
    storage.mode(value) <- "double"
  }
  value
}

# R drops the dimensions of a factor matrix in comparisons and arithmetic:
# `m == "high"` is a plain vector, and rowSums() or apply() of it fail with a
# message about dimensions that does not say why.
factor_hint <- function(x, message) {
  dims <- "array of at least two dimensions|dim\\(X\\) must have a positive length|incorrect number of dimensions"
  if (!is.factor(x) || !grepl(dims, message)) {
    return("")
  }
  paste0(
    ". `x` is a factor matrix, and R drops the dimensions of a factor in comparisons ",
    "such as `m == \"high\"`: keep them with `structure(m == \"high\", dim = dim(m))`, ",
    "or give `x` as a character matrix"
  )
}

not_numbers_hint <- function(value) {
  if (!is.object(value) || !typeof(value) %in% c("integer", "double")) {
    return("")
  }
  sprintf(
    " The numbers of a %s mean nothing without its class; return `as.numeric()` of it if they are meant.",
    if (is.factor(value)) "factor" else sprintf("\"%s\" value", class(value)[1])
  )
}

# The name the statistic goes by in messages and tables: the name it was passed
# under, or `statistic` for a function written in the call.
statistic_label <- function(expr) {
  if (is.name(expr)) as.character(expr) else "statistic"
}

statistic_names <- function(observed, label) {
  nm <- names(observed)
  if (length(observed) == 1) {
    return(if (!is.null(nm) && nzchar(nm)) nm else label)
  }
  auto <- sprintf("%s[%d]", label, seq_along(observed))
  if (is.null(nm)) {
    return(auto)
  }
  ifelse(is.na(nm) | !nzchar(nm), auto, nm)
}

# The statistic as null_test() and burnin_trace() have the chain call it on every
# null matrix: a failure, or a value that is not `width` numbers, stops the whole
# run with a message that names the statistic, so that no partial result is
# ever returned. A calling handler costs less than tryCatch() on every one of
# many calls.
checked_statistic <- function(statistic, label, width, names = NULL) {
  names <- if (width > 1) names
  function(m) {
    value <- withCallingHandlers(statistic(m), error = function(e) {
      stop_null_statistic(sprintf(
        "`%s` failed on a null matrix: %s", label, conditionMessage(e)
      ))
    })
    as.double(statistic_value(value, label, width, names = names))
  }
}

# The statistic with the user's further arguments bound to it, as a function of
# the matrix alone. `...` comes first, so that only an argument named exactly
# `statistic` could be taken for this function's own, and null_test() has that
# one already: passed on beside other arguments, a `w = 2` meant for the
# statistic would be taken by an argument it abbreviates, such as `width`.
bind_arguments <- function(..., statistic) {
  if (...length() == 0) {
    return(statistic)
  }
  function(m) statistic(m, ...)
}

stop_null_statistic <- function(message) abort("statistic", message)

warning_null_values <- function(message) warn("null_values", message)

# ---------------------------------------------------------------------------
# Methods
