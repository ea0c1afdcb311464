# Parallel chains: how the samples are split among chains and pieces, each chain
# with its own burn-in and stream, under every plan and generator.

test_that("chains split the samples, each with its own burn-in and stream, in chain order", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  x <- fixture()
  local_plan(future::sequential)
  withr::local_seed(21)
  kind <- RNGkind()
  got <- null_matrices(x, 7, burnin = 4, thin = 3, swaps = "alternating", chains = 3)
  expect_identical(RNGkind(), kind)
  after <- .Random.seed
  # Chains of another kind join up the same way.
  words <- c("moss", "fern", "herb", "tree")
  fct <- factor(words[x], levels = words)
  dim(fct) <- dim(x)
  withr::local_seed(21)
  got_fct <- null_matrices(fct, 7, burnin = 4, thin = 3, swaps = "alternating", chains = 3)
  expect_identical(levels(got_fct), words)
  expect_identical(as.character(got_fct), words[got])
  # The streams that future.apply deals out for three elements from this seed. The
  # seed is looked up by name: written as a variable, future would ship the
  # caller's .Random.seed to the element as a global.
  withr::local_seed(21)
  streams <- future.apply::future_lapply(
    1:3, function(i) get(".Random.seed", envir = globalenv()), future.seed = TRUE
  )
  expect_identical(.Random.seed, after)
  want <- list()
  for (i in 1:3) {
    assign(".Random.seed", streams[[i]], envir = globalenv())
    want <- c(want, replay_chain(x, c(3, 2, 2)[i], "curvecat", 4, 3, swaps = "alternating"))
  }
  expect_identical(slices(got), want)
  # c0cat and r0cat draw every sample from x, in pieces as well. (The replay left
  # R's generator on a stream: the seed is set under the session's kind.)
  for (algorithm in c("c0cat", "r0cat")) {
    withr::local_seed(21, .rng_kind = kind[[1]])
    got <- null_matrices(x, 7, algorithm, chains = 3)
    want <- list()
    for (i in 1:3) {
      assign(".Random.seed", streams[[i]], envir = globalenv())
      want <- c(want, lapply(seq_len(c(3, 2, 2)[i]), function(k) call_exported(algorithm, unname(x))))
    }
    expect_identical(slices(got), want, label = algorithm)
  }
})

test_that("parallel chains give the same result under sequential and multisession plans", {
  # Worker sessions are not for CRAN's machines. CRAN runs the tests only under
  # R CMD check; a plain run of the test directory is never CRAN's.
  if (nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_"))) skip_on_cran()
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  x <- fixture()
  local_plan(future::sequential)
  local_weight <- 2
  stat <- function(m) local_weight * sum(m[-1, ] == m[-nrow(m), ], na.rm = TRUE)
  run <- function() {
    withr::local_seed(17)
    list(
      matrices = null_matrices(x, 5, "swapcat", burnin = 10, thin = 4, chains = 2),
      stats = null_matrices(x, 9, "curvecat", thin = 2, statistic = stat, chains = 3),
      draws = null_matrices(x, 4, "c0cat", output = "index", chains = 4)
    )
  }
  sequential <- run()
  local_plan(future::multisession, workers = 2)
  expect_identical(run(), sequential)
})

test_that("a statistic using a global variable travels to parallel workers", {
  if (nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_"))) skip_on_cran()
  skip_if_not_installed("future")
  x <- fixture()
  # Defined in the global environment, as at the prompt: nothing but the future
  # framework's scan of the statistic takes `morvane_threshold` to a worker.
  assign("morvane_threshold", 2L, envir = globalenv())
  withr::defer(rm("morvane_threshold", envir = globalenv()))
  stat <- function(m) sum(m == morvane_threshold, na.rm = TRUE)
  environment(stat) <- globalenv()
  local_plan(future::sequential)
  withr::local_seed(5)
  sequential <- null_matrices(x, 6, thin = 3, chains = 2, statistic = stat)
  local_plan(future::multisession, workers = 2)
  withr::local_seed(5)
  expect_identical(null_matrices(x, 6, thin = 3, chains = 2, statistic = stat), sequential)
  # The checks null_test() puts around it are the package's own, on every worker
  # already: of its globals only the user's goes with a piece.
  shipped <- morvane:::piece_globals(morvane:::checked_statistic(stat, "stat", 1L))
  expect_setequal(names(shipped$globals),
                  c("label", "width", "morvane_threshold", ".morvane_statistic"))
})

test_that("parallel chains run whatever the session's normal generator", {
  skip_if_not_installed("future")
  x <- fixture()
  stat <- function(m) sum(m[1, ] == m[2, ], na.rm = TRUE)
  environment(stat) <- globalenv()
  local_plan(future::sequential)
  withr::local_seed(3)
  inversion <- null_matrices(x, 4, thin = 2, chains = 2, statistic = stat)
  # The uniform streams do not depend on the normal kind, so the chains are the same.
  withr::local_seed(3, .rng_normal_kind = "Box-Muller")
  expect_identical(null_matrices(x, 4, thin = 2, chains = 2, statistic = stat), inversion)
  expect_identical(RNGkind()[2], "Box-Muller")
})

test_that("an interrupted parallel run leaves no chain running: the next one starts at once", {
  skip_if_not(identical(Sys.getenv("MORVANE_SLOW_TESTS"), "true"), "slow check")
  skip_if_not_installed("future")
  skip_if_not_installed("callr")
  skip_on_os("windows")
  # Under multisession, and on a cluster the user made, where results left
  # behind would wait on the connections for the next call to read.
  for (plan in c("multisession", "cluster")) {
    p <- callr::r_bg(function(plan) {
      cl <- NULL
      if (plan == "cluster") {
        cl <- parallel::makeCluster(2)
        future::plan(future::cluster, workers = cl)
      } else {
        future::plan(future::multisession, workers = 2)
      }
      x <- matrix(1:2, 30, 30)
      stat <- function(m) m[1, 1]
      # The workers' processes, which must be gone after the interrupt unless
      # they are the user's.
      pids <- unique(unlist(future::value(lapply(1:6, function(i) {
        future::future(Sys.getpid())
      }))))
      # About two minutes of work in each chain, were it left to run.
      cat("started\n")
      res <- tryCatch(
        morvane::null_matrices(x, 2e6, "swapcat", thin = 1000, chains = 2, statistic = stat),
        interrupt = function(e) "interrupted"
      )
      t0 <- proc.time()[["elapsed"]]
      again <- morvane::null_matrices(x, 6, "swapcat", thin = 10, chains = 2, statistic = stat)
      wait <- proc.time()[["elapsed"]] - t0
      running <- vapply(pids, function(pid) {
        tryCatch(ps::ps_status(ps::ps_handle(pid)) != "zombie", error = function(e) FALSE)
      }, TRUE)
      now_pids <- if (!is.null(cl)) unlist(parallel::clusterEvalQ(cl, Sys.getpid()))
      list(res = res, again = length(again), wait = wait, pids = now_pids,
           old_alive = pids[running])
    }, args = list(plan = plan), stdout = "|")
    p$poll_io(60000)
    Sys.sleep(4)
    p$interrupt()
    p$wait(60000)
    alive <- p$is_alive()
    p$kill()
    expect_false(alive, label = plan)
    if (!alive) {
      out <- p$get_result()
      expect_identical(out$res, "interrupted", label = plan)
      expect_identical(out$again, 6L, label = plan)
      expect_lt(out$wait, 10)
      if (plan == "cluster") {
        expect_type(out$pids, "integer")
        expect_setequal(out$old_alive, out$pids)
      } else {
        expect_identical(out$old_alive, integer(), label = "multisession workers left running")
      }
    }
  }
})

test_that("an interrupt while a worker's reply is awaited waits for the reply", {
  skip_on_os("windows")
  # The reply, read whole, leaves the connection in step; the interrupt comes
  # after it, where the run waits between pieces. R's own suspendInterrupts()
  # lets the interrupt cut the wait on the socket, which left a user's cluster
  # out of step for every later call.
  cl <- parallel::makeCluster(1)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  reply <- NULL
  got <- tryCatch({
    morvane:::without_interrupts({
      tools::pskill(Sys.getpid(), tools::SIGINT)
      reply <- parallel::clusterCall(cl, function() {
        Sys.sleep(0.3)
        "reply"
      })
    })
    Sys.sleep(2)
    "not interrupted"
  }, interrupt = function(e) "interrupted")
  expect_identical(got, "interrupted")
  expect_identical(reply, list("reply"))
  expect_identical(parallel::clusterCall(cl, function() "next")[[1]], "next")
  # Nested, the inner call leaves the signal held for the outer one.
  inner <- NULL
  got <- tryCatch({
    morvane:::without_interrupts({
      morvane:::without_interrupts(tools::pskill(Sys.getpid(), tools::SIGINT))
      Sys.sleep(0.2)
      inner <- "outer went on"
    })
    Sys.sleep(2)
    "not interrupted"
  }, interrupt = function(e) "interrupted")
  expect_identical(c(got, inner), c("interrupted", "outer went on"))
})

test_that("a parallel chain's job carries the codes of x once", {
  skip_if_not_installed("future")
  x <- withr::with_seed(1, matrix(sample(letters, 250000, TRUE), 500))
  rec <- morvane:::run_record(x, "swapcat", 10, 0L, 1L, chains = 2L)
  expect_lt(length(serialize(morvane:::worker_view(rec), NULL)), 1.2 * 4 * length(x))
})

test_that("a parallel chain's pieces move towards a second of work, within bounds", {
  # A piece grows at most 64-fold and shrinks at most to a quarter; in between it
  # is sized so that the next takes about a second at the speed just measured.
  for (n in c(1, 7, 100, 1e6)) {
    for (seconds in c(0, 0.001, 0.02, 0.5, 1, 4, 100)) {
      nx <- morvane:::next_piece_size(n, seconds)
      label <- sprintf("n = %g, %g s", n, seconds)
      expect_true(is.integer(nx) && nx >= 1L, label = label)
      expect_lte(nx, 64 * n)
      expect_gte(nx, max(1, floor(n / 4)))
      if (seconds > 1) expect_lte(nx, n)
      if (seconds < 1) expect_gte(nx, n)
      if (seconds >= 1 / 64 && seconds <= 4) {
        expect_lte(abs(nx * seconds / n - 1), seconds / n + 1e-9)
      }
    }
  }
  # A long run's pieces aim at a tenth of the time run so far, between 1 and 4 s,
  # so that an interrupt never waits long on a worker.
  for (elapsed in c(0, 5, 10, 25, 40, 1000)) {
    target <- min(4, max(1, elapsed / 10))
    nx <- morvane:::next_piece_size(1000, 0.5, elapsed)
    expect_equal(nx, as.integer(floor(1000 * target / 0.5)), label = paste(elapsed, "s run"))
  }
  # An array piece holds at most a sixteenth of its chain unless its samples fit
  # in 16 MB; a statistic's piece is not capped.
  for (side in c(10, 50, 1000)) {
    for (size in c(1, 100, 5000)) {
      job <- list(dim = c(side, side))
      cap <- morvane:::piece_cap(job, size, NULL)
      expect_gte(cap, ceiling(size / 16))
      expect_true(cap == ceiling(size / 16) || cap * 8 * side^2 <= 2^24)
      expect_equal(morvane:::piece_cap(job, size, sum), size)
    }
  }
})

test_that("a chain with a worker of its own runs in one piece on multisession, from one sample on a cluster", {
  if (nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_"))) skip_on_cran()
  skip_if_not_installed("future")
  # Where every chain has its own worker, a piece aims at 4 s at once: from a
  # piece of 10 samples in 0.5 s, 80, whatever the run's time so far.
  for (elapsed in c(0, 5, 1000)) {
    expect_identical(morvane:::next_piece_size(10, 0.5, elapsed, steady = TRUE), 80L)
  }
  expect_identical(morvane:::next_piece_size(10, 0.01, 0, steady = TRUE), 640L)
  expect_identical(morvane:::next_piece_size(10, 100, 0, steady = TRUE), 2L)
  x <- fixture()
  stat <- function(m) sum(m[1, ] == m[2, ], na.rm = TRUE)
  environment(stat) <- globalenv()
  # The sizes of the pieces as they are started, in the main process.
  seen <- new.env()
  suppressMessages(trace("chain_piece_future", where = asNamespace("morvane"), print = FALSE,
                         tracer = bquote(assign("n", c(.(seen)$n, n), envir = .(seen)))))
  withr::defer(suppressMessages(untrace("chain_piece_future", where = asNamespace("morvane"))))
  run <- function(chains, statistic = stat) {
    seen$n <- integer()
    withr::local_seed(8)
    list(stats = null_matrices(x, 9, "curvecat", thin = 2, statistic = statistic,
                               chains = chains),
         pieces = seen$n)
  }
  local_plan(future::sequential)
  want2 <- run(2)$stats
  want3 <- run(3)$stats
  expect_identical(run(2)$pieces, integer())
  # Two chains of 5 and 4 samples on two multisession workers: a piece each, in
  # both output forms; three chains share the two workers, so theirs start at one
  # sample.
  local_plan(future::multisession, workers = 2)
  got <- run(2)
  expect_identical(got$stats, want2)
  expect_identical(got$pieces, c(5L, 4L))
  withr::local_seed(8)
  arrays <- null_matrices(x, 9, "curvecat", thin = 2, chains = 2)
  expect_identical(seen$n[seq_len(2) + 2], c(5L, 4L))
  got <- run(3)
  expect_identical(got$stats, want3)
  expect_identical(got$pieces[1:3], c(1L, 1L, 1L))
  # On a cluster the user made, work left by an interrupt is waited for: the
  # first pieces are one sample, and the rest of the run the same.
  cl <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  local_plan(future::cluster, workers = cl)
  got <- run(2)
  expect_identical(got$stats, want2)
  expect_identical(got$pieces[1:2], c(1L, 1L))
  expect_identical(sum(got$pieces), 9L)
  local_plan(future::sequential)
  withr::local_seed(8)
  expect_identical(null_matrices(x, 9, "curvecat", thin = 2, chains = 2), arrays)
})

test_that("an error on one worker ends the chain running on the other at once", {
  if (nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_"))) skip_on_cran()
  skip_if_not_installed("future")
  local_plan(future::multisession, workers = 2)
  pids <- unique(unlist(future::value(lapply(1:6, function(i) future::future(Sys.getpid())))))
  skip_if(length(pids) != 2, "the futures did not reach both workers")
  # One worker fails at its chain's first sample; the other's chain, one piece
  # of minutes, must not run on.
  bad <- pids[1]
  stat <- function(m) if (Sys.getpid() == bad) stop("no luck") else m[1, 1]
  x <- withr::with_seed(1, matrix(sample(0:1, 900, TRUE), 30))
  took <- system.time(expect_error(
    null_matrices(x, 2e6, "swapcat", thin = 1000, chains = 2, statistic = stat, progress = FALSE),
    "no luck"
  ))[["elapsed"]]
  expect_lt(took, 10)
  # A process killed may take a moment to end.
  running <- function() vapply(pids, function(pid) {
    tryCatch(ps::ps_status(ps::ps_handle(pid)) != "zombie", error = function(e) FALSE)
  }, TRUE)
  for (i in 1:20) if (any(running())) Sys.sleep(0.1)
  expect_false(any(running()))
  expect_length(null_matrices(x, 4, "swapcat", thin = 10, chains = 2, statistic = function(m) m[1, 1]), 4)
})
