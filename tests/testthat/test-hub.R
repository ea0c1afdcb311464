# The parallel construction: one reversed interval from x to a hub, from the
# session's generator, then run i from the hub on stream i, whatever the plan.

# The runs made by hand: the hub by single calls from the session's generator
# (a reversed "alternating" interval of even length starts with the second
# direction: one step that way, then the usual alternation), then the streams
# that future.apply deals out for `nsim` elements, one interval from the hub on each.
replay_parallel <- function(x, nsim, algorithm, thin, swaps, ...) {
  if (swaps == "alternating" && thin %% 2 == 0) {
    second <- setdiff(c("vertical", "horizontal"), first_direction_of(algorithm))
    hub <- call_exported(algorithm, x, 1L, swaps = second, ...)
    if (thin > 1) hub <- call_exported(algorithm, hub, thin - 1L, swaps = swaps, ...)
  } else {
    hub <- call_exported(algorithm, x, thin, swaps = swaps, ...)
  }
  streams <- future.apply::future_lapply(
    seq_len(nsim), function(i) get(".Random.seed", envir = globalenv()), future.seed = TRUE
  )
  after <- .Random.seed
  runs <- lapply(streams, function(seed) {
    assign(".Random.seed", seed, envir = globalenv())
    call_exported(algorithm, hub, thin, swaps = swaps, ...)
  })
  assign(".Random.seed", after, envir = globalenv())
  list(runs = runs, after = after)
}

first_direction_of <- function(algorithm) {
  if (algorithm == "curvecat") "vertical" else "horizontal"
}

test_that("the parallel construction runs the hub from the session's generator, then run i on stream i", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  x <- unname(fixture())
  w <- outer(1:5, 1:5, function(i, j) (i + j) %% 3 + 1)
  local_plan(future::sequential)
  cases <- list(
    list("curvecat", 2L, "alternating", NULL),
    list("curvecat", 3L, "alternating", NULL),
    list("swapcat", 4L, "vertical", w),
    list("swapcat", 2L, "alternating", NULL)
  )
  for (case in cases) {
    label <- paste(case[1:3], collapse = " ")
    withr::local_seed(5)
    got <- null_matrices(x, 6, case[[1]], thin = case[[2]], swaps = case[[3]],
                         wt_row = case[[4]], construction = "parallel", progress = FALSE)
    got_after <- .Random.seed
    withr::local_seed(5)
    want <- replay_parallel(x, 6, case[[1]], case[[2]], case[[3]], wt_row = case[[4]])
    expect_identical(slices(got), want$runs, label = label)
    expect_identical(got_after, want$after, label = label)
    # The index form moves the same cells: through the hub, from x.
    withr::local_seed(5)
    idx <- null_matrices(x, 6, case[[1]], thin = case[[2]], swaps = case[[3]],
                         wt_row = case[[4]], construction = "parallel", output = "index",
                         progress = FALSE)
    expect_identical(lapply(slices(idx), function(i) matrix(x[i], nrow(x))), want$runs,
                     label = label)
    # Statistic mode sees the same null matrices.
    withr::local_seed(5)
    t <- null_test(x, agreement, 6, algorithm = case[[1]], construction = "parallel",
                   thin = case[[2]], swaps = case[[3]], wt_row = case[[4]], progress = FALSE)
    expect_identical(unname(t$null[1, ]), vapply(want$runs, agreement, 0), label = label)
    expect_identical(t$settings$construction, "parallel")
    expect_identical(t$settings$burnin, 0L)
  }
  # Every run keeps the row and column categories of x.
  counts <- function(m) list(apply(m, 1, function(r) sort(table(r, useNA = "always"))),
                             apply(m, 2, function(r) sort(table(r, useNA = "always"))))
  for (m in slices(got)) expect_identical(counts(m), counts(x))
})

test_that("a batch of runs from the hub gives every run's values, whatever the batch's size", {
  x <- unname(fixture())
  hub <- withr::with_seed(4, call_exported("curvecat", x, 3L))
  from <- list(state = hub, index = NULL, moved = TRUE)
  seeds <- withr::with_seed(9, morvane:::chain_seeds(5))
  # Run k by hand: one single call from the hub on stream k.
  by_hand <- function(algorithm, thin, swaps, output = "values") {
    lapply(seeds, function(seed) withr::with_seed(1, {
      assign(".Random.seed", seed, envir = globalenv())
      call_exported(algorithm, hub, thin, swaps, output)
    }))
  }
  # A statistic that draws after the run's draws, and one that changes the
  # generator's kind: the next run still starts on its own stream.
  statistics <- list(
    plain = agreement,
    draws = function(m) agreement(m) + stats::runif(1),
    kind = function(m) {
      RNGkind("Mersenne-Twister")
      agreement(m) + stats::runif(1)
    }
  )
  cases <- list(list("curvecat", 3L, "alternating"), list("swapcat", 4L, "vertical"))
  withr::local_seed(2)
  before <- .Random.seed
  for (case in cases) {
    label <- paste(case, collapse = " ")
    for (output in c("values", "index")) {
      rec <- morvane:::run_record(x, case[[1]], 5, 0L, case[[2]], case[[3]], output = output)
      all <- morvane:::run_from_hub(rec, NULL, from, seeds)
      one <- lapply(seq_along(seeds), function(k) morvane:::run_from_hub(rec, NULL, from, seeds[k]))
      want <- by_hand(case[[1]], case[[2]], case[[3]], output)
      expect_identical(slices(all$values[[1]]), want, label = label)
      expect_identical(lapply(one, function(r) slices(r$values[[1]])[[1]]), want, label = label)
      expect_identical(all$moves, sum(vapply(one, `[[`, 0, "moves")), label = label)
      # Into the slices of a result made by the caller, from its slice 2 on.
      into <- array(0L, c(dim(x), 7))
      morvane:::run_from_hub(rec, NULL, from, seeds, into = into, into_first = 2L)
      expect_identical(slices(into)[3:7], want, label = label)
    }
    rec <- morvane:::run_record(x, case[[1]], 5, 0L, case[[2]], case[[3]])
    for (name in names(statistics)) {
      all <- morvane:::run_from_hub(rec, statistics[[name]], from, seeds)$values[[1]]
      one <- unlist(lapply(seq_along(seeds), function(k) {
        morvane:::run_from_hub(rec, statistics[[name]], from, seeds[k])$values[[1]]
      }))
      expect_identical(all, one, label = paste(label, name))
      if (name == "plain") {
        expect_identical(all, unlist(lapply(by_hand(case[[1]], case[[2]], case[[3]]), agreement)))
      }
    }
    # A built-in statistic, computed by the engine, sees the same runs.
    builtin <- morvane:::run_from_hub(rec, stat_agreement(), from, seeds)$values[[1]]
    expect_equal(as.vector(builtin), vapply(by_hand(case[[1]], case[[2]], case[[3]]),
                                            function(m) as.vector(stat_agreement()(m)), 0))
  }
  # On a worker the hub and the statistic come with a run's first batch and are
  # kept under the run's key, the hub's state standing for `x`; a batch of
  # another run finds none.
  rec <- morvane:::run_record(x, "curvecat", 5, 0L, 3L, "alternating")
  kept <- morvane:::hub_kept
  withr::defer(rm(list = ls(kept, all.names = TRUE), envir = kept))
  for (stat in list(agreement, stat_agreement())) {
    hub_run <- list(rec = morvane:::worker_view(rec, from$state),
                    from = list(state = NULL, index = from$index, moved = from$moved),
                    statistic = stat)
    expect_identical(morvane:::run_batch("a", hub_run, seeds),
                     morvane:::run_from_hub(rec, stat, from, seeds))
    expect_identical(morvane:::run_batch("a", NULL, seeds[2:3]),
                     morvane:::run_from_hub(rec, stat, from, seeds[2:3]))
  }
  expect_identical(morvane:::run_batch("b", NULL, seeds), list(needs_hub = TRUE))
  # The session's generator is left as it was, whatever the statistic did.
  expect_identical(.Random.seed, before)
  # Each run restarts from its own stream, so a statistic that sets the seed
  # repeats nothing, and is not warned about.
  reseeding <- function(m) {
    set.seed(1)
    agreement(m)
  }
  expect_no_warning(null_test(fixture(), reseeding, 20, construction = "parallel", thin = 2,
                              progress = FALSE))
})

test_that("the parallel construction and its early stop give the same result under every plan", {
  skip_if_not_installed("future")
  skip_on_cran()
  x <- fixture()
  run <- function() {
    withr::local_seed(11)
    test <- null_test(x, agreement, 40, construction = "parallel", thin = 3, early_stop = 4,
                      progress = FALSE)
    # The provenance names the plan; everything else is the same under all.
    test$provenance <- NULL
    list(
      test = test,
      arrays = null_matrices(x, 9, "swapcat", thin = 5, construction = "parallel",
                             progress = FALSE)
    )
  }
  local_plan(future::sequential)
  want <- run()
  local_plan(future::multisession, workers = 2)
  expect_identical(run(), want)
  # The bar advances as the workers' batches come in (seeded: some seeds make
  # no move in the 45 steps, and say so).
  withr::with_options(list(cli.progress_show_after = 0, cli.progress_handlers_only = "logger"), {
    withr::local_seed(11)
    expect_output(null_matrices(x, 9, "swapcat", thin = 5, construction = "parallel",
                                progress = TRUE), "9/9")
  })
  cl <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  local_plan(future::cluster, workers = cl)
  expect_identical(run(), want)
  # An error on a worker leaves nothing pending on the user's cluster: the
  # workers answer at once, and the next run on it goes through.
  failing <- function(m) if (stats::runif(1) < 0.3) stop("no luck") else m[1, 1]
  expect_error(null_test(x, failing, 60, construction = "parallel", thin = 3, progress = FALSE),
               "no luck")
  expect_type(unlist(parallel::clusterEvalQ(cl, Sys.getpid())), "integer")
  expect_identical(run(), want)
  # A statistic that sets the generator's kind works with chains as with one.
  mt <- function(m) {
    RNGkind("Mersenne-Twister")
    sum(m == 1, na.rm = TRUE) + stats::runif(1)
  }
  set_mt <- function() {
    withr::local_seed(3, .rng_kind = "Mersenne-Twister")
    ignore_mixing(null_test(x, mt, 8, construction = "forward", burnin = 2, thin = 2,
                            chains = 2, progress = FALSE))$null
  }
  on_cluster <- set_mt()
  local_plan(future::sequential)
  expect_identical(set_mt(), on_cluster)
})

test_that("the parallel construction's batches take the statistic's globals along", {
  skip_if_not_installed("future")
  skip_on_cran()
  # A statistic written at the top level finds its globals in the session's
  # global environment, which a worker does not share ("object 'cutoff' not
  # found" on multisession before).
  assign("cutoff", 2, envir = globalenv())
  on.exit(rm("cutoff", envir = globalenv()), add = TRUE)
  stat <- function(m) sum(m[1:2, 1:3] > cutoff, na.rm = TRUE)
  environment(stat) <- globalenv()
  x <- fixture()
  run <- function() {
    withr::local_seed(2)
    null_test(x, stat, 9, construction = "parallel", thin = 3, progress = FALSE)$null
  }
  expect_same_on_workers(run)
})

test_that("a batch that reaches a worker without the run's hub is sent again with it", {
  skip_if_not_installed("future")
  skip_on_cran()
  # Each sample forgets the hub its worker keeps, so every batch after the ones
  # that bring it finds none.
  forgetful <- function(m) {
    kept <- asNamespace("morvane")$hub_kept
    rm(list = ls(kept, all.names = TRUE), envir = kept)
    sum(m[1, ] == m[2, ], na.rm = TRUE)
  }
  x <- fixture()
  run <- function() {
    withr::local_seed(8)
    null_test(x, forgetful, 40, construction = "parallel", thin = 3, progress = FALSE)$null
  }
  expect_same_on_workers(run)
})

test_that("a free worker takes the next batch while a slow one holds the batch taken next", {
  skip_if_not_installed("future")
  skip_on_cran()
  local_plan(future::multisession, workers = 2)
  pids <- unique(unlist(future::value(lapply(1:6, function(i) future::future(Sys.getpid())))))
  skip_if(length(pids) != 2, "the futures did not reach both workers")
  # Every sample on the slow worker takes 0.15 s: four batches of ten, of which
  # the fast worker should run all but the one the slow one holds, and the
  # values are still those of the sequential plan, in their order.
  slow <- pids[1]
  stat <- function(m) {
    if (Sys.getpid() == slow) Sys.sleep(0.15)
    c(agree = sum(m[1, ] == m[2, ], na.rm = TRUE), pid = Sys.getpid())
  }
  x <- fixture()
  run <- function() {
    withr::local_seed(5)
    null_test(x, stat, 40, construction = "parallel", thin = 3, progress = FALSE)$null
  }
  got <- run()
  expect_lte(sum(got["pid", ] == slow), 10)
  local_plan(future::sequential)
  # Here every sample has this session's process id.
  expect_warning(here <- run(), "Every null value of `pid`", fixed = TRUE)
  expect_identical(here["agree", ], got["agree", ])
})

test_that("the parallel construction and early_stop show their progress, or how long they take", {
  skip_if_not_installed("cli")
  skip_if_not_installed("future")
  x <- fixture()
  local_plan(future::sequential)
  runs <- list(
    parallel = list(quote(null_matrices(x, 40, thin = 2, construction = "parallel",
                                        progress = progress)), "40/40 terminated"),
    early_stop = list(quote(null_test(x, agreement, 400, construction = "parallel", thin = 2,
                                      early_stop = 2, alternative = "greater",
                                      progress = progress)), "32/400 terminated"),
    c0cat = list(quote(null_test(x, agreement, 400, algorithm = "c0cat", early_stop = 2,
                                 alternative = "greater", progress = progress)), "32/400 terminated")
  )
  withr::local_options(cli.progress_show_after = 0, cli.progress_handlers_only = "logger")
  for (name in names(runs)) {
    withr::local_seed(4)
    progress <- TRUE
    expect_output(shown <- eval(runs[[name]][[1]]), runs[[name]][[2]], label = name)
    withr::local_seed(4)
    progress <- FALSE
    expect_silent(quiet <- eval(runs[[name]][[1]]))
    if (is.array(shown)) expect_identical(shown, quiet) else expect_identical(shown$null, quiet$null)
  }
  # Without a bar, a session that is not interactive is told how long a run of
  # more than a minute will take, judged from its first null values: here the
  # first takes a second.
  skip_if(interactive())
  for (algorithm in c("curvecat", "c0cat")) {
    calls <- 0
    slow_first <- function(m) {
      calls <<- calls + 1
      if (calls == 2) Sys.sleep(1.1)
      agreement(m)
    }
    expect_message(
      null_test(x, slow_first, 200, algorithm = algorithm, thin = 2, progress = FALSE,
                construction = if (algorithm == "curvecat") "parallel",
                early_stop = if (algorithm == "c0cat") 150),
      if (algorithm == "curvecat") {
        "Null matrices: the run of 200 will take about [0-9]+ minutes, judged from the first 1 "
      } else {
        # A run that may stop early is told what its budget could take.
        "Null matrices: a run of up to 200 could take about [0-9]+ minutes, judged from the first 1 "
      },
      class = "morvane_message_duration"
    )
  }
})

test_that("the parallel construction says what its figures mean, and refuses coda", {
  x <- fixture()
  withr::local_seed(2)
  t <- null_test(x, agreement, 19, construction = "parallel", thin = 2, progress = FALSE)
  expect_null(t$settings$early_stop)
  expect_match(printed(t), "each 2 steps from a hub 2 steps before x (parallel construction", fixed = TRUE)
  expect_match(printed(t), "the p-value is exact at any `thin`; the SES and the power depend on how well `thin` steps mix, which burnin_trace() shows", fixed = TRUE)
  expect_false(any(t$mixing$low))
  # The runs are independent given the hub: the Monte Carlo errors count them all.
  pr <- summary(t)$precision
  p2 <- min(t$p_less, t$p_greater)
  expect_equal(pr$se_p, 2 * sqrt(p2 * (1 - p2) / 19))
  expect_equal(pr$se_mean, unname(t$sd) / sqrt(19))
  expect_error(coda::as.mcmc(t), "not a path, so coda has no chain to read",
               class = "morvane_error_chains")
  expect_error(coda::as.mcmc.list(t), "not a path", class = "morvane_error_chains")
})

test_that("bad constructions are refused with what to use instead", {
  x <- fixture()
  cases <- list(
    list(quote(null_test(x, agreement, 9, algorithm = "tswapcat", construction = "parallel")),
         "`construction = \"parallel\"` needs a chain whose steps are their own reversal"),
    list(quote(null_test(x, agreement, 9, construction = "parallel", chains = 2)),
         "Use `chains = 1` with `construction = \"parallel\"`"),
    list(quote(null_test(x, agreement, 9, algorithm = "c0cat", construction = "forward")),
         "c0cat draws every null matrix afresh from `x`, so there is nothing to construct"),
    list(quote(null_matrices(x, 9, "r0cat", construction = "parallel")),
         "r0cat draws every null matrix afresh"),
    list(quote(null_matrices(x, 9, construction = "serial")),
         "the serial construction is null_test()'s. Use `construction = \"forward\"` or `\"parallel\"`")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "morvane_error_arg")
  }
})
