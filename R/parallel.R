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
  here <- workers <= 1
  # The result is filled in place, which R does only while it is referenced from
  # this frame alone: it is made here, with no function between it and its writes
  # (here, the engine writes each chain straight into its slice).
  kept <- NULL
  if (is.null(statistic)) {
    kept <- .Call(`_morvane_unset_vector_cpp`, result_type(rec),
                  prod(as.double(rec$dim)) * sum(sizes))
    attributes(kept) <- array_attributes(rec, sum(sizes))
  }
  parts <- vector("list", n_chains)
  garbage <- 0
  # With a worker for every chain on a plan that restarts its workers after an
  # interrupt or an error, no piece needs to be short: a chain runs in as few
  # pieces as the memory of array mode allows, and every round trip saved is
  # work gained. Here, a chain is one piece.
  steady <- n_chains <= workers
  whole <- here || (steady && restarts_workers())
  chains <- lapply(seq_len(n_chains), function(i) {
    chain_plan(rec, sizes[[i]], seeds[[i]], statistic, whole, here)
  })
  offsets <- c(0L, cumsum(sizes))[seq_len(n_chains)]
  if (!here) {
    shipping <- piece_globals(statistic)
    shipping$rec <- worker_view(rec)
  }
  # A chain's next piece, from where its last one ended.
  piece_task <- function(i) {
    ch <- chains[[i]]
    if (here) {
      return(function() {
        run_piece(rec, ch$n, statistic, ch$from, ch$burnin, ch$seed, into = kept,
                  into_first = offsets[[i]] + ch$done)
      })
    }
    function() chain_piece_future(shipping, ch$n, ch$from, ch$burnin, ch$seed)
  }
  pool <- worker_pool(workers, here)
  on.exit(pool_settle(pool))
  started <- now_seconds()
  for (i in seq_len(n_chains)) pool_submit(pool, i, piece_task(i))
  while (!is.null(back <- pool_next(pool))) {
    i <- back$key
    piece <- back$value
    first <- offsets[[i]] + chains[[i]]$done
    n <- chains[[i]]$n
    chains[[i]] <- chain_after(chains[[i]], piece, whole, steady, now_seconds() - started)
    # The chain's next piece starts before this part is handled, so that its
    # worker does not wait for the copy or the collection.
    if (chains[[i]]$done < chains[[i]]$size) pool_submit(pool, i, piece_task(i))
    if (!is.null(statistic)) {
      parts[[i]] <- c(parts[[i]], list(piece$value))
    } else if (!here) {
      if (prod(rec$dim) > 0) kept[, , first + seq_len(n)] <- piece$value
      # A part is garbage once copied. Collected whenever the parts copied since
      # the last collection reach a sixteenth of the result, they never pile up
      # beside it, and a run of many small pieces pays for few collections.
      # Below 64 MB (counted at 8 bytes a cell) R's own collections suffice, and
      # short chains are spared a collection (about 0.1 s) per piece.
      garbage <- garbage + length(piece$value)
      piece <- back <- NULL
      if (garbage >= length(kept) / 16 && garbage >= 2^23) {
        invisible(gc(verbose = FALSE))
        garbage <- 0
      }
    }
  }
  on.exit()
  value <- if (is.null(statistic)) kept else combine_statistics(parts)
  list(value = value, moved = vapply(chains, `[[`, TRUE, "moved"),
       moves = vapply(chains, `[[`, 0, "moves"))
}

# A chain before its first piece: its `from` is where its next piece starts, `x`
# (NULL) first, then the state, index and `moved` the piece before left; only
# the first piece spends the burn-in. `n` is the size of its next piece.
chain_plan <- function(rec, size, seed, statistic, whole, here) {
  cap <- if (here) size else piece_cap(rec, size, statistic)
  piece <- if (whole) cap else 1L
  list(from = NULL, burnin = rec$burnin, seed = seed, done = 0L, size = size, cap = cap,
       n = min(piece, size), moves = 0, moved = FALSE)
}

# The chain once `piece` is back: its counts, its stream and where it goes on,
# and the size of its next piece.
chain_after <- function(ch, piece, whole, steady, elapsed) {
  done_n <- ch$n
  ch$done <- ch$done + done_n
  ch$moves <- ch$moves + piece$moves
  ch$seed <- piece$seed
  # c0cat and r0cat keep no state: every piece starts from x.
  ch$from <- list(state = piece$state, index = piece$index, moved = piece$moved)
  ch$moved <- piece$moved
  ch$burnin <- 0L
  size <- if (whole) ch$cap else min(next_piece_size(done_n, piece$seconds, elapsed, steady), ch$cap)
  ch$n <- min(size, ch$size - ch$done)
  ch
}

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
