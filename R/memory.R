# R's allocation of a large store can succeed on paper and its pages fail later,
# when the system's out-of-memory killer ends the whole session. A store larger
# than the memory available is therefore refused before it is allocated.

# Bytes of memory available to this process: the system's, or what is left under
# a control-group limit (as in containers) when that is smaller.
memory_available <- function() {
  avail <- tryCatch(as.double(ps::ps_system_memory()$avail), error = function(e) Inf)
  min(avail, cgroup_memory_left())
}

cgroup_memory_left <- function() {
  read_number <- function(f) {
    v <- tryCatch(suppressWarnings(as.double(readLines(f, n = 1L, warn = FALSE))),
                  error = function(e) NA_real_)
    if (length(v) == 1 && is.finite(v)) v else NA_real_
  }
  limits <- list(
    c("/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current"),
    c("/sys/fs/cgroup/memory/memory.limit_in_bytes", "/sys/fs/cgroup/memory/memory.usage_in_bytes")
  )
  for (f in limits) {
    limit <- read_number(f[1])
    if (!is.na(limit) && limit < 2^60) return(max(0, limit - read_number(f[2]), na.rm = TRUE))
  }
  Inf
}

bytes_per_value <- function(type) {
  switch(type, logical = , integer = 4, double = 8, complex = 16, character = 8, raw = 1, 8)
}

# Stops, naming `arg` (`nsim`, or `steps` for a trace), when a store of `n` values
# of `type` would not fit in the memory available; `instead` is the other way
# out, if there is one.
check_memory <- function(n, type, arg, count, what, call, instead = "") {
  bytes <- as.double(n) * bytes_per_value(type)
  avail <- memory_available()
  if (bytes > avail) {
    abort_arg(sprintf(
      "`%s` = %s %s need %s of memory, more than is available (%s). Use a smaller `%s`%s.",
      arg, format(count, big.mark = ",", scientific = FALSE), what, format_bytes(bytes),
      format_bytes(avail), arg, instead
    ), call)
  }
}

# The error for storage of `nsim` null matrices of `n_cells` cells that R could
# not allocate.
stop_too_large <- function(n_cells, nsim, failure, call) {
  abort_arg(sprintf(
    "`nsim` = %d null matrices of %s cells need %s of memory, more than R could allocate (%s). Use a smaller `nsim`, or `statistic` to keep only a statistic of every null matrix.",
    nsim, format(n_cells, big.mark = ","), format_bytes(4 * as.double(n_cells) * nsim),
    failure
  ), call)
}

format_bytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB")
  k <- max(1, min(length(units), floor(log(max(bytes, 1), 1000)) + 1))
  sprintf("%.3g %s", bytes / 1000^(k - 1), units[k])
}
