# The statistic of a test or a trace: its value on `x`, checked, and the checks of
# its value on every null matrix; shared by null_test() and burnin_trace().

# The statistic of the observed matrix: one or more numbers, or an error
# naming the statistic.
statistic_of_x <- function(statistic, x, label, ...) {
  value <- tryCatch(statistic(x, ...), error = function(e) {
    stop_null_statistic(sprintf("`%s` failed on `x`: %s", label, conditionMessage(e)))
  })
  value <- missing_as_number(value)
  if (!is_numbers(value) || length(value) == 0) {
    stop_null_statistic(sprintf(
      "`%s` must return one or more numbers, but on `x` it returned %s.%s",
      label, describe(value), not_numbers_hint(value)
    ))
  }
  value
}

# Numbers as the figures take them. A factor's codes, a date's day count or a
# time's seconds are numbers underneath, but is.numeric() is FALSE for them
# and they are refused rather than silently turned into plain numbers; so are
# bit64's integer64 values, for which is.numeric() is TRUE although their
# doubles hold the bits of other numbers.
is_numbers <- function(value) is.numeric(value) && !is.factor(value) && !inherits(value, "integer64")

# A plain NA is logical: a statistic that returns it where it has no value
# means a missing number, as NA_real_ is.
missing_as_number <- function(value) {
  if (is.logical(value) && !is.object(value) && length(value) && all(is.na(value))) {
    storage.mode(value) <- "double"
  }
  value
}

not_numbers_hint <- function(value) {
  if (!is.object(value) || !typeof(value) %in% c("integer", "double")) {
    return("")
  }
  sprintf(
    " A %s is not a number the test can compare; return `as.numeric()` of it if its numbers are meant.",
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

# The statistic as null_matrices() calls it on every null matrix: any failure,
# any value that is not `width` numbers, stops the whole run with a message
# that names the statistic, so that no partial result is ever returned. A
# calling handler costs less than tryCatch() on every one of many calls.
checked_statistic <- function(statistic, label, width, ...) {
  function(m) {
    value <- withCallingHandlers(statistic(m, ...), error = function(e) {
      stop_null_statistic(sprintf(
        "`%s` failed on a null matrix: %s", label, conditionMessage(e)
      ))
    })
    value <- missing_as_number(value)
    if (!is_numbers(value)) {
      stop_null_statistic(sprintf(
        "`%s` must return numbers, but on a null matrix it returned %s.%s",
        label, describe(value), not_numbers_hint(value)
      ))
    }
    if (length(value) != width) {
      stop_null_statistic(sprintf(
        "`%s` returned %d value%s on `x` but %d on a null matrix; it must return the same number every time.",
        label, width, if (width == 1) "" else "s", length(value)
      ))
    }
    as.double(value)
  }
}

stop_null_statistic <- function(message) abort("statistic", message)

warning_null_values <- function(message) warn("null_values", message)

# ---------------------------------------------------------------------------
# Methods
