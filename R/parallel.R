# Parallel chains: `chains = k` forward chains, each a series of futures.
#
# Each chain draws from its own L'Ecuyer-CMRG stream, the streams that
# future.apply deals out for as many elements, so a result depends on the seed
# and `chains` but not on the plan. Under a plan of one worker every chain runs
# here, in one engine call, straight from its stream. Otherwise a chain runs as a
# series of short futures, each a piece of its samples that continues from the
# state, index and generator state the piece before left: a piece boundary falls
# between two intervals, where a run of routine calls starts a fresh call anyway,
# so the draws are those of one long piece. On a cluster the user made, short
# pieces keep every worker's work short: an interrupt or an error leaves at most
# one piece of a few seconds per worker to finish, and nothing runs on after the
# call. Multisession workers are restarted instead, so there a chain with a
# worker of its own runs in as few pieces as the memory of array mode allows. A
# piece sets its stream itself rather than through future's seed, so a statistic
# may change the generator's kind.

run_chains <- function(rec, statistic) {
  sizes <- rec$sizes
  n_chains <- length(sizes)
  seeds <- chain_seeds(n_chains)
  workers <- future::nbrOfWorkers()
  if (workers <= 1) {
    return(run_chains_here(rec, statistic, seeds))
  }
  total <- sum(sizes)
  # The result is filled in place, which R does only while it is referenced from
  # this frame alone: it is made here, with no function between it and its writes.
  kept <- NULL
  if (is.null(statistic)) {
    kept <- .Call(`_morvane_unset_vector_cpp`, result_type(rec),
                  prod(as.double(rec$dim)) * total)
    attributes(kept) <- array_attributes(rec, total)
  }
  parts <- vector("list", n_chains)
  garbage <- 0
  # With a worker for every chain on a plan that restarts its workers after an
  # interrupt or an error, no piece needs to be short: a chain runs in as few
  # pieces as the memory of array mode allows, and every round trip saved is
  # work gained.
  steady <- n_chains <= workers
  whole <- steady && restarts_workers()
  # A chain's `from` is where its next piece starts: `x` (NULL) first, then the
  # state, index and `moved` the piece before left; only the first piece spends
  # the burn-in.
  chains <- lapply(seq_len(n_chains), function(i) {
    cap <- piece_cap(rec, sizes[[i]], statistic)
    list(from = NULL, burnin = rec$burnin, seed = seeds[[i]], done = 0L,
         size = sizes[[i]], cap = cap, piece = if (whole) cap else 1L, moves = 0,
         moved = FALSE, future = NULL)
  })
  offsets <- c(0L, cumsum(sizes))[seq_len(n_chains)]
  shipping <- piece_globals(statistic)
  shipping$rec <- worker_record(rec)
  started <- now_seconds()
  on.exit(settle_pending(chains))
  for (i in seq_len(n_chains)) {
    without_interrupts(chains[[i]] <- launch_piece(chains[[i]], shipping))
  }
  repeat {
    running <- which(!vapply(chains, function(ch) is.null(ch$future), TRUE))
    if (length(running) == 0) break
    # Asked without waiting: a cluster future's resolved() otherwise waits up to
    # 10 ms on each running piece, so that a piece done could wait for the others.
    ready <- running[vapply(chains[running], function(ch) {
      without_interrupts(future::resolved(ch$future, timeout = 0))
    }, TRUE)]
    if (length(ready) == 0) {
      await_workers(lapply(chains[running], function(ch) ch$future))
      next
    }
    for (i in ready) {
      ch <- chains[[i]]
      piece <- future_value(ch$future)
      ch$future <- NULL
      first <- offsets[[i]] + ch$done
      n <- ch$n
      ch$done <- ch$done + n
      ch$moves <- ch$moves + piece$moves
      ch$seed <- piece$seed
      # c0cat and r0cat keep no state: every piece starts from x.
      ch$from <- list(state = piece$state, index = piece$index, moved = piece$moved)
      ch$moved <- piece$moved
      ch$burnin <- 0L
      ch$piece <- if (whole) ch$cap else {
        min(next_piece_size(n, piece$seconds, now_seconds() - started, steady), ch$cap)
      }
      # The chain's next piece starts before this part is handled, so that its
      # worker does not wait for the copy or the collection.
      without_interrupts(chains[[i]] <- launch_piece(ch, shipping))
      if (is.null(statistic)) {
        if (prod(rec$dim) > 0) {
          kept[, , first + seq_len(n)] <- piece$value
        }
        # A part is garbage once copied. Collected whenever the parts copied since
        # the last collection reach a sixteenth of the result, they never pile up
        # beside it, and a run of many small pieces pays for few collections.
        # Below 64 MB (counted at 8 bytes a cell) R's own collections suffice, and
        # short chains are spared a collection (about 0.1 s) per piece.
        garbage <- garbage + length(piece$value)
        piece <- NULL
        if (garbage >= length(kept) / 16 && garbage >= 2^23) {
          invisible(gc(verbose = FALSE))
          garbage <- 0
        }
      } else {
        parts[[i]] <- c(parts[[i]], list(piece$value))
      }
    }
  }
  on.exit()
  moved <- vapply(chains, function(ch) ch$moved, TRUE)
  moves <- vapply(chains, function(ch) ch$moves, 0)
  value <- if (is.null(statistic)) kept else combine_statistics(parts)
  list(value = value, moved = moved, moves = moves)
}

# A future's value, waited for where an interrupt may land and read where none
# can: see without_interrupts().
future_value <- function(f) {
  while (!without_interrupts(future::resolved(f, timeout = 0))) await_workers(list(f))
  without_interrupts(future::value(f))
}

# Waits until a worker running one of `futures` may have sent something. Asking
# every running future whether it is done costs about 0.6 ms each, which at every
# 5 ms took a third of a core from four workers sharing their cores with this
# session; on a socket (multisession, a PSOCK cluster) the wait ends as a
# worker's reply starts and costs nothing meanwhile. Capped, as R may hold read
# bytes the socket no longer shows, and it is where an interrupt lands.
await_workers <- function(futures) {
  cons <- lapply(futures, function(f) {
    tryCatch(f$workers[[f$node]]$con, error = function(e) NULL)
  })
  if (all(vapply(cons, inherits, TRUE, "sockconn"))) {
    waited <- tryCatch({
      socketSelect(cons, write = FALSE, timeout = 0.25)
      TRUE
    }, error = function(e) FALSE)
    if (waited) return(invisible())
  }
  Sys.sleep(0.005)
}

# Evaluates `expr` with interrupts held back until it is done. An interrupt that
# cuts a message to or from a worker half way leaves its connection out of step
# for every later call on it, which nothing done from here mends on a cluster the
# user made; R takes an interrupt during a wait on a socket even under
# suspendInterrupts(), so the signal itself is held. Pieces are sent, polled and
# read this way (a round trip each, or the wait for a worker to come free), and
# the waits between them are where an interrupt lands.
without_interrupts <- function(expr) {
  held <- .Call(`_morvane_hold_interrupts_cpp`, TRUE)
  on.exit(.Call(`_morvane_hold_interrupts_cpp`, held))
  suspendInterrupts(expr)
}

# The chain with its next piece started as a future, when it has samples left.
launch_piece <- function(ch, shipping) {
  if (ch$done < ch$size) {
    ch$n <- min(ch$piece, ch$size - ch$done)
    ch$future <- chain_piece_future(shipping, ch$n, ch$from, ch$burnin, ch$seed)
  }
  ch
}

# What a worker needs of the run, and no more: the codes of `x` once, without
# the decoding (whose closure holds `x` itself) or the user's call.
worker_record <- function(rec) {
  rec$enc <- rec$enc[c("mat", "values", "attrs")]
  rec$call <- NULL
  rec
}

now_seconds <- function() as.numeric(proc.time()[["elapsed"]])

# Pieces grow or shrink towards a target time of work each, judged by the time
# the worker spent on the piece before (a future's own cost would keep short
# chains in many small pieces: about 50 ms a round trip on a PSOCK cluster, most
# of it the wait of the main process's socket for the worker's acknowledgement
# before it sends the last bytes of a message of more than a few kB). Where chains
# share workers, the target is a second at first, so that a short run spreads
# over the workers at once, and then a tenth of the run so far, up to 4 s: a long
# run loses under 2% of its time to the round trips between pieces, while the
# work an interrupt or an error leaves to collect from a cluster's workers stays
# a few seconds. Where every chain has its own worker (`steady`), nothing is
# gained by short pieces: the target is 4 s at once.
next_piece_size <- function(n, seconds, elapsed = 0, steady = FALSE) {
  target <- if (steady) 4 else min(4, max(1, elapsed / 10))
  grow <- if (seconds <= 0) 64 else min(64, max(0.25, target / seconds))
  max(1L, as.integer(min(.Machine$integer.max, floor(n * grow))))
}

# In array mode no piece holds more than a sixteenth of its chain, so that the
# parts in flight (each held on its worker, on the way and here) stay small beside
# the result, unless its samples fit in 16 MB.
piece_cap <- function(rec, size, statistic) {
  if (!is.null(statistic)) return(size)
  sample_bytes <- 8 * prod(as.double(rec$dim))
  as.integer(max(ceiling(size / 16), floor(2^24 / max(sample_bytes, 1))))
}

# What every piece's future takes with it, found once per run: the statistic with
# the globals and packages it needs (future's own search, run here once rather
# than once per piece), and the package itself. The piece's own values go under
# names of the package's, which no statistic's global takes.
piece_globals <- function(statistic) {
  found <- if (is.null(statistic)) {
    list(globals = list(), packages = character())
  } else {
    future::getGlobalsAndPackages(quote(statistic), envir = environment(), globals = TRUE)
  }
  globals <- as.list(found$globals)
  globals$statistic <- NULL
  # The package's own functions, which the checks around a statistic call, are
  # on every worker already: sent, each would cost an exchange.
  ns <- asNamespace("morvane")
  own <- vapply(names(globals), function(name) {
    identical(globals[[name]], get0(name, envir = ns, inherits = FALSE))
  }, TRUE)
  globals <- globals[!own]
  globals[".morvane_statistic"] <- list(statistic)
  list(globals = globals, packages = unique(c("morvane", found$packages)))
}

# One piece of a chain as a future: `n` samples from the piece's start, drawn from
# the chain's stream at `seed`; it returns the samples, the chain's counts and
# where the next piece starts. Its globals are given, so future searches nothing.
chain_piece_future <- function(shipping, n, from, burnin, seed) {
  globals <- shipping$globals
  globals$.morvane_piece <- list(rec = shipping$rec, n = n, from = from, burnin = burnin,
                                 seed = seed)
  future::future(
    quote(asNamespace("morvane")$run_piece(
      .morvane_piece$rec, .morvane_piece$n, .morvane_statistic, .morvane_piece$from,
      .morvane_piece$burnin, .morvane_piece$seed
    )),
    substitute = FALSE, globals = globals, packages = shipping$packages, seed = FALSE
  )
}

# `n` samples of a chain from `from`, drawn from the chain's stream at `seed`;
# the session's generator is left as it was found.
run_piece <- function(rec, n, statistic, from, burnin, seed, ...) {
  started <- now_seconds()
  restore <- keep_generator()
  on.exit(restore())
  assign(".Random.seed", seed, envir = globalenv())
  res <- run_engine(rec, n, statistic, from = from, burnin = burnin, keep_state = TRUE, ...)
  res$seed <- get(".Random.seed", envir = globalenv())
  res$seconds <- now_seconds() - started
  res
}

# The chains under a plan of one worker: each in one engine call in this session,
# which writes its samples straight into its slice of the result.
run_chains_here <- function(rec, statistic, seeds) {
  sizes <- rec$sizes
  # Made here, with no function between it and its writes, so that R fills it in place.
  kept <- NULL
  if (is.null(statistic)) {
    kept <- .Call(`_morvane_unset_vector_cpp`, result_type(rec),
                  prod(as.double(rec$dim)) * sum(sizes))
    attributes(kept) <- array_attributes(rec, sum(sizes))
  }
  offsets <- c(0L, cumsum(sizes))[seq_along(sizes)]
  parts <- vector("list", length(sizes))
  moved <- logical(length(sizes))
  moves <- numeric(length(sizes))
  for (i in seq_along(sizes)) {
    piece <- run_piece(rec, sizes[[i]], statistic, NULL, rec$burnin, seeds[[i]],
                       into = kept, into_first = offsets[[i]])
    if (!is.null(statistic)) parts[[i]] <- list(piece$value)
    piece$value <- NULL
    moved[i] <- piece$moved
    moves[i] <- piece$moves
  }
  list(value = if (is.null(statistic)) kept else combine_statistics(parts),
       moved = moved, moves = moves)
}

# After an interrupt or an error, pieces may still be running on the workers, or
# their results be waiting on the connections. Workers the plan starts itself
# (multisession) are started afresh, those still running a piece ended first (a
# busy worker would read the request to stop only after its piece): nothing is
# left running, and an interrupt that caught a result half read leaves its
# connection out of step, which no collection can mend. A cluster the user made
# cannot be restarted from here: every future still pending (a list element
# with a `future`) is collected, which takes at most one short piece per
# worker, so that no result waits on its connections for the next call to read.
# When that fails too (a second interrupt, a worker lost), the plan is set afresh
# and the warning says that the cluster must be made again.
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
# waited for on them, however long a piece.
restarts_workers <- function(strategy = future::plan("list")) {
  inherits(strategy[[1]], "multisession")
}

# One L'Ecuyer-CMRG seed per chain, derived from the session's generator as
# future.apply's `future.seed = TRUE` derives them, and the session's generator
# left where future_lapply() leaves it: two uniforms further on. Whatever the
# session's normal kind, the seeds carry the default one, which the uniform
# streams do not depend on and future asks for.
chain_seeds <- function(n) {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    sample.int(1L, 1L)
  }
  old <- get(".Random.seed", envir = globalenv())
  if (length(old) == 7 && old[1] %% 100L == 7L) {
    seed <- old
  } else {
    RNGkind("L'Ecuyer-CMRG")
    seed <- get(".Random.seed", envir = globalenv())
    assign(".Random.seed", old, envir = globalenv())
  }
  seed[1] <- seed[1] %/% 10000L * 10000L + 407L
  sample.int(1L, 1L)
  sample.int(1L, 1L)
  seeds <- vector("list", n)
  for (i in seq_len(n)) {
    seeds[[i]] <- parallel::nextRNGSubStream(seed)
    seed <- parallel::nextRNGStream(seed)
  }
  seeds
}
