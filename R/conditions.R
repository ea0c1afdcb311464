# The package's conditions. Every error and warning it signals is built here: a
# class of its own (morvane_error_<kind> or morvane_warning_<kind>, then
# morvane_error or morvane_warning), the message, and the call of the user's
# function it concerns, or none where the call would only point inside the package.

morvane_condition <- function(type, kind, message, call) {
  structure(
    class = c(paste0("morvane_", type, "_", kind), paste0("morvane_", type), type, "condition"),
    list(message = message, call = call)
  )
}

abort <- function(kind, message, call = NULL) {
  stop(morvane_condition("error", kind, message, call))
}

warn <- function(kind, message, call = NULL) {
  warning(morvane_condition("warning", kind, message, call))
}

# An argument error, by default naming the call of the function that checks.
abort_arg <- function(message, call = sys.call(-1)) abort("arg", message, call)

# A message for the user, as a condition of class morvane_message_<kind>, so
# that it can be muffled by class.
inform <- function(kind, message) {
  message(morvane_condition("message", kind, paste0(message, "\n"), NULL))
}

# An exported function's run of null_matrices(): its argument errors and its
# warnings about arguments it ignored name the user's call, which is what the
# user wrote, rather than the inner one.
on_behalf_of <- function(call, expr) {
  tryCatch(
    withCallingHandlers(expr, morvane_warning_unused = function(w) {
      w$call <- call
      warning(w)
      invokeRestart("muffleWarning")
    }),
    morvane_error_arg = function(e) {
      e$call <- call
      stop(e)
    }
  )
}
