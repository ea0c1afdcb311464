# The package's one scheduler of work on the future framework's workers. Pieces
# of chains (R/parallel.R) and batches of runs from the hub or from `x` (R/hub.R)
# are its clients: each hands the pool a task (a key and a function that starts
# the task's future) and takes the tasks back one at a time, as they come back,
# so that it can start the next work, copy a part into its result or keep it
# before it waits again.
#
# A pool keeps up to `limit` futures in flight and queues the rest in the order
# they came; it waits on the workers' sockets, at no cost to this session while
# they work; it holds interrupts while a future is sent or read; and it settles
# what is still out (pool_settle()), after an error, an interrupt or once the
# client has what it needs. A wait may be bounded (`timeout`), and a task may be
# handed in again under its key (a batch that came back for the hub, a worker
# lost). Under `here` (a plan of one worker) a task runs in this session as it is
# handed in, and its value waits to be taken like any other.

worker_pool <- function(limit, here = FALSE) {
  pool <- new.env(parent = emptyenv())
  pool$limit <- max(1L, as.integer(limit))
  pool$here <- here
  pool$queued <- list()
  pool$running <- list()
  pool$done <- list()
  pool
}

# Hands in the task `key`: `launch()` starts its future (or, `here`, returns its
# value).
pool_submit <- function(pool, key, launch) {
  if (pool$here) {
    pool$done[[length(pool$done) + 1L]] <- list(key = key, value = launch())
    return(invisible())
  }
  pool$queued[[length(pool$queued) + 1L]] <- list(key = key, launch = launch)
  pool_fill(pool)
}

# How many more tasks could start now without waiting in the queue.
pool_room <- function(pool) {
  if (pool$here) 1L else pool$limit - length(pool$running) - length(pool$queued)
}

pool_fill <- function(pool) {
  while (length(pool$queued) && length(pool$running) < pool$limit) {
    task <- pool$queued[[1L]]
    pool$queued[[1L]] <- NULL
    # Sent whole and kept, or not sent: see without_interrupts().
    without_interrupts(pool$running[[length(pool$running) + 1L]] <-
                         list(key = task$key, future = task$launch()))
  }
  invisible()
}

# The next task back, as list(key, value): a task run here first, then the first
# future found done. NULL when nothing is out, or when `timeout` seconds passed
# with nothing back. A worker's error is raised here.
pool_next <- function(pool, timeout = Inf) {
  if (length(pool$done)) {
    task <- pool$done[[1L]]
    pool$done[[1L]] <- NULL
    return(task)
  }
  pool_fill(pool)
  waited <- now_seconds()
  while (length(pool$running)) {
    # Asked without waiting: a cluster future's resolved() otherwise waits up to
    # 10 ms on each running task, so that a task done could wait for the others.
    for (i in seq_along(pool$running)) {
      task <- pool$running[[i]]
      if (without_interrupts(future::resolved(task$future, timeout = 0))) {
        pool$running[[i]] <- NULL
        value <- without_interrupts(future::value(task$future))
        pool_fill(pool)
        return(list(key = task$key, value = value))
      }
    }
    left <- timeout - (now_seconds() - waited)
    if (left <= 0) {
      return(NULL)
    }
    await_workers(lapply(pool$running, `[[`, "future"), min(0.25, left))
  }
  NULL
}

# Ends the pool's work: what is queued is dropped, and what is running is settled
# (settle_pending()), so that nothing is left on the workers for the next run.
pool_settle <- function(pool) {
  pool$queued <- list()
  running <- pool$running
  pool$running <- list()
  settle_pending(running)
}

now_seconds <- function() as.numeric(proc.time()[["elapsed"]])

n_workers <- function() if (has_future()) future::nbrOfWorkers() else 1L

# A future's value, waited for where an interrupt may land and read where none
# can: see without_interrupts().
future_value <- function(f) {
  while (!without_interrupts(future::resolved(f, timeout = 0))) await_workers(list(f))
  without_interrupts(future::value(f))
}

# Waits until a worker running one of `futures` may have sent something, or
# `timeout` seconds. Asking every running future whether it is done costs about
# 0.6 ms each, which at every 5 ms took a third of a core from four workers
# sharing their cores with this session; on a socket (multisession, a PSOCK
# cluster) the wait ends as a worker's reply starts and costs nothing meanwhile.
# Capped, as R may hold read bytes the socket no longer shows, and it is where an
# interrupt lands.
await_workers <- function(futures, timeout = 0.25) {
  cons <- lapply(futures, function(f) {
    tryCatch(f$workers[[f$node]]$con, error = function(e) NULL)
  })
  if (all(vapply(cons, inherits, TRUE, "sockconn"))) {
    waited <- tryCatch({
      socketSelect(cons, write = FALSE, timeout = timeout)
      TRUE
    }, error = function(e) FALSE)
    if (waited) return(invisible())
  }
  Sys.sleep(min(0.005, timeout))
}

# Evaluates `expr` with interrupts held back until it is done. An interrupt that
# cuts a message to or from a worker half way leaves its connection out of step
# for every later call on it, which nothing done from here mends on a cluster the
# user made; R takes an interrupt during a wait on a socket even under
# suspendInterrupts(), so the signal itself is held. Futures are sent, polled and
# read this way (a round trip each, or the wait for a worker to come free), and
# the waits between them are where an interrupt lands.
without_interrupts <- function(expr) {
  held <- .Call(`_morvane_hold_interrupts_cpp`, TRUE)
  on.exit(.Call(`_morvane_hold_interrupts_cpp`, held))
  suspendInterrupts(expr)
}

# After an interrupt or an error, futures may still be running on the workers, or
# their results be waiting on the connections. Workers the plan starts itself
# (multisession) are started afresh, those still running a future ended first (a
# busy worker would read the request to stop only after its task): nothing is
# left running, and an interrupt that caught a result half read leaves its
# connection out of step, which no collection can mend. A cluster the user made
# cannot be restarted from here: every future still pending (a list element
# with a `future`) is collected, which takes at most one short task per worker,
# so that no result waits on its connections for the next call to read. When
# that fails too (a second interrupt, a worker lost), the plan is set afresh and
# the warning says that the cluster must be made again.
settle_pending <- function(handles) {
  futures <- Filter(Negate(is.null), lapply(handles, function(h) h$future))
  if (!length(futures)) {
    return(invisible())
  }
  strategy <- future::plan("list")
  own_workers <- restarts_workers(strategy)
  if (!own_workers) {
    collected <- tryCatch({
      for (f in futures) tryCatch(future_value(f), error = function(e) NULL)
      TRUE
    }, interrupt = function(i) FALSE, error = function(e) FALSE)
    if (collected) {
      return(invisible())
    }
  }
  if (own_workers) end_workers(futures)
  future::plan(future::sequential)
  future::plan(strategy)
  if (!own_workers && inherits(strategy[[1]], "cluster")) {
    warn("cluster", paste0(
      "Work of the interrupted run could not be collected from the cluster's workers. ",
      "If the cluster was made with parallel::makeCluster(), stop it with ",
      "parallel::stopCluster() and make it again before the next run on it."
    ))
  }
  invisible()
}

# Ends the processes of the multisession workers that hold `futures`, found by
# the process id each worker reported when it started; a future without one is
# left to the plan's restart.
end_workers <- function(futures) {
  for (f in futures) {
    pid <- tryCatch(f$workers[[f$node]]$session_info$process$pid, error = function(e) NULL)
    if (is.numeric(pid) && length(pid) == 1 && !is.na(pid)) {
      try(ps::ps_kill(ps::ps_handle(as.integer(pid))), silent = TRUE)
    }
  }
}

# Whether the plan's workers are the plan's own, started afresh by
# settle_pending() after an interrupt or an error (multisession): then no work is
# waited for on them, however long a task.
restarts_workers <- function(strategy = future::plan("list")) {
  inherits(strategy[[1]], "multisession")
}
