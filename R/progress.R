# The progress of a run, as the engine driver and the schedulers report it.

has_cli <- function() requireNamespace("cli", quietly = TRUE)

# The progress of a run of `n` samples, which may take several engine calls
# (`tick_from(offset)` gives the engine's tick for the call that starts after
# `offset` samples): a cli bar where `progress` asks for one; otherwise, in a
# session that is not interactive, one message saying how long the run will
# take, from its first samples, when that is more than a minute. A run that may
# stop early (`upto`) is told what its budget of `n` could take.
run_progress <- function(n, progress, label = "Null matrices", upto = FALSE) {
  bar <- progress_bar(n, progress, label)
  started <- now_seconds()
  judged <- FALSE
  tick_from <- function(offset) {
    if (!is.null(bar)) {
      return(function(k) cli::cli_progress_update(set = offset + k, id = bar))
    }
    if (interactive()) {
      return(NULL)
    }
    function(k) {
      elapsed <- now_seconds() - started
      if (judged || elapsed < 1) {
        return(invisible())
      }
      judged <<- TRUE
      expected <- elapsed * n / (offset + k)
      if (expected > 60) {
        inform("duration", sprintf(
          "%s: %s %s %s take about %s, judged from the first %s (in %s).",
          label, if (upto) "a run of up to" else "the run of", fmt_count(n),
          if (upto) "could" else "will", format_duration(expected), fmt_count(offset + k),
          format_duration(elapsed)
        ))
      }
    }
  }
  list(
    tick_from = tick_from,
    finish = function() if (!is.null(bar)) cli::cli_progress_update(set = n, id = bar),
    close = function() close_bar(bar)
  )
}

format_duration <- function(seconds) {
  if (seconds < 90) {
    return(sprintf("%.0f s", seconds))
  }
  if (seconds < 5400) {
    return(sprintf("%.0f minutes", seconds / 60))
  }
  sprintf("%.1f hours", seconds / 3600)
}

# The bar is closed by the caller (close_bar()), not by cli's deferred clean-up of
# the caller's frame, which an interrupt in the bar's first seconds could leave
# half done ("Error in a deferred on.exit() clause" instead of the interrupt).
progress_bar <- function(n, progress, label = "Null matrices") {
  if (!progress || !has_cli()) {
    return(NULL)
  }
  cli::cli_progress_bar(label, total = n, clear = TRUE, .auto_close = FALSE)
}

# Ends the bar, done or not; called on exit, it never turns an interrupt or an
# error into one of its own.
close_bar <- function(bar) {
  if (!is.null(bar)) try(cli::cli_progress_done(id = bar), silent = TRUE)
  invisible()
}
