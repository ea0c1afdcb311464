# Besag and Clifford's parallel construction (1989) for a chain whose steps are
# their own reversal (curvecat, swapcat): from `x` the reversed chain runs one
# interval of `thin` steps to a hub, and from the hub `nsim` forward intervals of
# `thin` steps run independently of each other; their ends are the null matrices.
# Were `x` a draw from the stationary distribution, the hub would be one too and
# `x` and the ends would be exchangeable given it, so the p-value is exact at any
# `thin`, as the serial form's is. The runs need nothing of each other, so they
# spread over the workers and can stop early.
#
# Draws: the hub run draws from the session's generator, as the serial form's
# position and reversed run do; then chain_seeds(nsim) takes the runs' streams
# from it, and run i draws from stream i, whichever worker runs it and in whatever
# batch: the null values depend on the seed alone, never on the plan.

run_parallel <- function(rec, statistic, stop_rule = NULL) {
  check_store(rec, statistic)
  hub <- run_engine(rec, 1L, burnin = 0L, reversed = TRUE, keep_state = TRUE,
                    attrs = list(dim = c(rec$dim, 1L)), coded = TRUE)
  # The batches start from the hub: its state stands for `x` (it holds the same
  # categories in every row and column, and is `x` itself while nothing has
  # moved), so the matrix travels to the workers once instead of twice.
  from <- list(state = NULL, index = hub$index, moved = hub$moved)
  view <- worker_view(rec, mat = hub$state)
  seeds <- chain_seeds(rec$nsim)
  workers <- n_workers()
  if (workers <= 1) {
    launch <- function(runs, into = NULL, tick = NULL, ...) {
      run_from_hub(view, statistic, from, seeds[runs], into, runs[[1]] - 1L, tick)
    }
  } else {
    launch <- batch_launcher(statistic, list(rec = view, from = from), seeds, workers)
  }
  res <- draw_in_order(rec, statistic, launch, stop_rule, workers = workers)
  res$moved <- hub$moved || res$moved
  res$moves <- hub$moves + res$moves
  warn_if_frozen(rec, res$moved, res$moves, rec$nsim, 0L)
  res
}

# A batch of runs from the hub in one engine call, run k on the stream
# `seeds[[k]]`, into the slices of `into` from `into_first` on when it is given.
# The session's generator is left as it was found, so a worker's future sees no
# draws of its own.
run_from_hub <- function(rec, statistic, from, seeds, into = NULL, into_first = 0L,
                         tick = NULL) {
  restore <- keep_generator()
  on.exit(restore())
  res <- run_engine(rec, length(seeds), statistic, from = from, burnin = 0L, seeds = seeds,
                    into = into, into_first = into_first, tick = tick)
  list(values = if (is.null(into)) list(res$value), moved = res$moved, moves = res$moves)
}

# A function that puts the session's generator back as it is now (or removes
# the state, when there was none).
keep_generator <- function() {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env)
  function() {
    if (had) assign(".Random.seed", old, envir = env)
    else if (exists(".Random.seed", envir = env, inherits = FALSE)) rm(".Random.seed", envir = env)
  }
}

# Draws the samples 1 ... nsim in batches, in the order of their index, and stops
# after the first batch whose values satisfy `stop_rule` (a function of the
# statistics drawn so far, one row each). `launch(runs, into, tick, again)` runs
# the batch of the samples `runs`: with one worker here, straight into the result
# (`into`, in array mode) with the engine's `tick`, returning its part; with more
# it starts the batch as a future (`again`: with all the batch needs, for one
# that came back for it). The pool (R/workers.R) starts a batch whenever a
# worker is free, up to twice as many batches ahead of the one taken next as
# there are workers, and batches are taken in index order whichever comes back
# first, so the stopping point is the same under every plan while no worker
# waits for a slower one's batch. In array mode a batch goes into the result as
# it comes back. The progress advances as batches are taken. Returns the values
# drawn (an array, or the statistics) with the runs' counts.
draw_in_order <- function(rec, statistic, launch, stop_rule, workers) {
  nsim <- rec$nsim
  here <- workers <= 1
  batches <- batch_ranges(nsim, rec, statistic, workers, !is.null(stop_rule))
  # The result is filled in place, which R does only while it is referenced from
  # this frame alone: it is made here, with no function between it and its writes.
  kept <- NULL
  if (is.null(statistic)) {
    kept <- .Call(`_morvane_unset_vector_cpp`, result_type(rec),
                  prod(as.double(rec$dim)) * nsim)
    attributes(kept) <- array_attributes(rec, nsim)
  }
  shown <- run_progress(nsim, rec$progress, upto = !is.null(stop_rule))
  batch_task <- function(b, again = FALSE) {
    runs <- batches[[b]]
    if (here) function() launch(runs, kept, shown$tick_from(runs[[1]] - 1L))
    else function() launch(runs, again = again)
  }
  pool <- worker_pool(workers, here)
  on.exit({
    pool_settle(pool)
    shown$close()
  })
  ahead <- if (here) 1L else 2L * workers
  # Batches back but not yet taken, by index.
  arrived <- list()
  values <- list()
  moved <- FALSE
  moves <- 0
  drawn <- 0L
  next_batch <- 1L
  for (b in seq_along(batches)) {
    while (is.null(arrived[[as.character(b)]])) {
      while (next_batch <= length(batches) && pool_room(pool) > 0 && next_batch - b < ahead) {
        pool_submit(pool, next_batch, batch_task(next_batch))
        next_batch <- next_batch + 1L
      }
      back <- pool_next(pool)
      part <- back$value
      if (isTRUE(part$needs_hub)) {
        pool_submit(pool, back$key, batch_task(back$key, again = TRUE))
        next
      }
      if (is.null(statistic) && !here) {
        if (prod(rec$dim) > 0) kept[, , batches[[back$key]]] <- part$values[[1]]
        part$values <- NULL
      }
      arrived[[as.character(back$key)]] <- part
    }
    part <- arrived[[as.character(b)]]
    arrived[[as.character(b)]] <- NULL
    if (!is.null(statistic)) values <- c(values, part$values)
    moved <- moved || part$moved
    moves <- moves + part$moves
    drawn <- batches[[b]][length(batches[[b]])]
    tick <- shown$tick_from(0L)
    if (!is.null(tick)) tick(drawn)
    if (!is.null(stop_rule) && stop_rule(matrix(as.double(unlist(values)), ncol = drawn))) break
  }
  pool_settle(pool)
  on.exit(shown$close())
  value <- if (is.null(statistic)) kept else combine_statistics(list(values))
  list(value = value, moved = moved, moves = moves, drawn = drawn)
}

# The batches of samples, in index order: two per worker, so that a worker
# whose batch is quick takes another while the work spreads evenly (each batch
# costs its worker some 50 ms of waiting for its future to arrive, on a socket
# with Nagle's algorithm on; four a worker were no faster); in array mode none
# holds more than a sixteenth of the result unless it fits in 16 MB; when the
# run may stop early, at most 32 samples in the first batch and then doubling up
# to a quarter of a worker's share, so that a clear answer stops soon.
batch_ranges <- function(nsim, rec, statistic, workers, stopping) {
  size <- ceiling(nsim / ((if (stopping) 4 else 2) * max(workers, 1)))
  if (is.null(statistic)) size <- min(size, piece_cap(rec, nsim, statistic))
  if (stopping) {
    ends <- integer()
    end <- 0
    step <- min(32, size)
    while (end < nsim) {
      end <- min(nsim, end + step)
      ends <- c(ends, end)
      step <- min(size, 2 * step)
    }
  } else {
    ends <- unique(c(seq(size, nsim, by = size), nsim))
  }
  starts <- c(1L, ends[-length(ends)] + 1L)
  Map(seq.int, starts, ends)
}

# Starts batches of runs from the hub as futures. The record, the hub's state and
# the statistic would otherwise go with every batch, and on a socket a message
# of more than about 2 kB waits for the worker's acknowledgement, some 45 ms of
# the worker's time each: on a cluster's workers (multisession too), which live
# on from one future to the next, the first batches carry them, one for each
# worker, and each worker keeps those of the run it last took a batch of (under
# the run's key); a batch that reaches a worker without them comes back
# for them and is started again with them. The statistic's globals go with every
# batch, as the future that runs it sets them. Other plans (a process or a fork
# per future) get everything with every batch.
batch_launcher <- function(statistic, hub_run, seeds, workers) {
  shipping <- piece_globals(statistic)
  # Unique to the run without a draw from R's generator: this session's process
  # and the time, to the microsecond.
  key <- sprintf("%d-%.6f", Sys.getpid(), as.numeric(Sys.time()))
  keeps <- inherits(future::plan("next"), "cluster")
  hub_run$statistic <- statistic
  globals <- shipping$globals
  globals$.morvane_statistic <- NULL
  carried <- 0L
  function(runs, again = FALSE, ...) {
    with_hub <- again || !keeps || carried < workers
    if (with_hub && !again) carried <<- carried + 1L
    batch_future(globals, shipping$packages, key, if (with_hub) hub_run, seeds[runs])
  }
}

# A batch of runs from the hub as a future, its values as one global: future
# sends every global in an exchange of its own with the worker, which waits for
# the worker's answer.
batch_future <- function(globals, packages, key, hub_run, seeds) {
  globals$.morvane_batch <- list(key = key, hub_run = hub_run, seeds = seeds)
  future::future(
    quote(asNamespace("morvane")$run_batch(
      .morvane_batch$key, .morvane_batch$hub_run, .morvane_batch$seeds
    )),
    substitute = FALSE, globals = globals, packages = packages, seed = FALSE
  )
}

# What a worker holds of the run it last took a batch of, with the run's key:
# see batch_launcher().
hub_kept <- new.env(parent = emptyenv())

# A batch on a worker: from the run's hub, record and statistic it brings, kept
# for the batches after it, or from those kept under `key`; without either it
# asks for them.
run_batch <- function(key, hub_run, seeds) {
  if (!is.null(hub_run)) {
    hub_kept$key <- key
    hub_kept$hub_run <- hub_run
  } else if (!identical(hub_kept$key, key)) {
    return(list(needs_hub = TRUE))
  }
  hub_run <- hub_kept$hub_run
  run_from_hub(hub_run$rec, hub_run$statistic, hub_run$from, seeds)
}

# c0cat or r0cat with `early_stop`: one chain in this session, drawn in batches
# in the order of its samples, so that its values are the first ones of the run
# without stopping.
run_independent <- function(rec, statistic, stop_rule) {
  check_store(rec, statistic)
  launch <- function(runs, into = NULL, tick = NULL, ...) {
    res <- run_engine(rec, length(runs), statistic, tick = tick, into = into,
                      into_first = runs[[1]] - 1L)
    list(values = if (is.null(into)) list(res$value), moved = res$moved, moves = res$moves)
  }
  draw_in_order(rec, statistic, launch, stop_rule, workers = 1L)
}
