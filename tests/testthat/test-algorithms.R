# The table of the algorithms' facts (R/algorithms.R), held against what the
# routines do, and the run record that every caller makes from it.

facts <- morvane:::algorithm_facts

test_that("sequential algorithms go on from their last sample, the others draw from x", {
  x <- matrix(c(1L, 2L, 3L, 1L, 2L, 3L, 2L, 1L, 3L, 3L, 1L, 2L), 3)
  for (algorithm in rownames(facts)) {
    withr::local_seed(3)
    first <- call_exported(algorithm, x, 20L)
    second <- call_exported(algorithm, if (facts[algorithm, "sequential"]) first else x, 20L)
    withr::local_seed(3)
    chain <- null_matrices(x, 2, algorithm, burnin = 0, thin = 20, progress = FALSE)
    expect_false(identical(chain[, , 2], chain[, , 1]), label = algorithm)
    expect_identical(chain[, , 2], second, label = algorithm)
  }
})

test_that("the table says which margins each algorithm keeps and which lines a shuffle stays in", {
  withr::local_seed(8)
  x <- matrix(sample(1:3, 30, TRUE), 5)
  counts <- function(m, margin) apply(m, margin, function(v) tabulate(v, 3))
  for (algorithm in rownames(facts)) {
    a <- null_matrices(x, 30, algorithm, burnin = 10, thin = 5, progress = FALSE)
    rows_kept <- all(apply(a, 3, function(m) identical(counts(m, 1), counts(x, 1))))
    cols_kept <- all(apply(a, 3, function(m) identical(counts(m, 2), counts(x, 2))))
    expect_identical(rows_kept, facts[algorithm, "keeps_rows"], label = algorithm)
    line <- facts[algorithm, "shuffles"]
    if (!is.na(line)) {
      # A shuffle keeps the counts of the lines it stays in, and only those.
      expect_identical(c(cols_kept, rows_kept), c(line == "column", line == "row"), label = algorithm)
    } else {
      expect_true(cols_kept && rows_kept, label = algorithm)
    }
  }
})

test_that("\"alternating\" starts with the table's first direction", {
  x <- matrix(c(1L, 2L, 3L, 1L, 2L, 3L, 2L, 1L, 3L, 3L, 1L, 2L, 1L, 1L, 2L, 3L), 4)
  for (algorithm in morvane:::sequential_algorithms) {
    withr::local_seed(5)
    alternating <- call_exported(algorithm, x, 1L, "alternating")
    withr::local_seed(5)
    first <- call_exported(algorithm, x, 1L, facts[algorithm, "first_direction"])
    expect_identical(alternating, first, label = algorithm)
  }
})

test_that("the routines hand their input back exactly when the R rule says nothing moves", {
  shapes <- list(c(0, 3), c(2, 0), c(1, 3), c(3, 1), c(1, 1), c(2, 2))
  for (algorithm in rownames(facts)) {
    for (d in shapes) {
      for (n_iter in 0:1) {
        m <- structure(matrix(seq_len(prod(d)), d[1], d[2]), note = "input")
        withr::local_seed(1)
        out <- call_native(algorithm, m, n_iter, "vertical")
        label <- sprintf("%s on %d x %d, n_iter %d", algorithm, d[1], d[2], n_iter)
        expect_identical(identical(out, m), morvane:::moves_nothing(algorithm, d, n_iter),
                         label = label)
      }
    }
  }
})

test_that("every caller checks every argument of the run the same way, weights included", {
  x <- matrix(c(1L, 2L, 2L, 1L, 3L, 1L), 2)
  stat <- function(m) sum(m == 1)
  wt_msg <- "`wt_row` must be NULL or a numeric 2 x 2 matrix (one row and one column for each row of `x`), not the character \"garbage\"."
  for (algorithm in rownames(facts)) {
    calls <- list(
      quote(null_matrices(x, 2, algorithm, wt_row = "garbage")),
      quote(null_test(x, stat, 9, algorithm = algorithm, wt_row = "garbage"))
    )
    if (facts[algorithm, "sequential"]) {
      calls <- c(calls, list(
        quote(burnin_trace(x, algorithm, steps = 10, wt_row = "garbage")),
        quote(api_algorithms[[algorithm]]$fun(x, 1, wt_row = "garbage"))
      ))
    }
    for (cl in calls) {
      expect_error(eval(cl), wt_msg, fixed = TRUE, class = "morvane_error_arg",
                   label = paste(deparse(cl), algorithm))
    }
    # A weight the algorithm does not read is checked, then said to be ignored.
    if (!facts[algorithm, "sequential"]) {
      expect_warning(null_matrices(x, 2, algorithm, wt_row = diag(2)),
                     sprintf("`wt_row` is not used by %s, which draws no pairs of lines", algorithm),
                     class = "morvane_warning_unused")
    }
  }
})

test_that("the default steps follow the rule their help states", {
  x <- matrix(0L, 30, 20)
  cases <- data.frame(
    algorithm = c("swapcat", "tswapcat", "curvecat", "c0cat", "r0cat"),
    thin = c(20 * 600, 1 * 600, 5 * 50, 1, 1),
    burnin = c(200 * 600, 2 * 600, 20 * 50, 0, 0)
  )
  for (i in seq_len(nrow(cases))) {
    expect_identical(default_thin(x, cases$algorithm[i]), as.integer(cases$thin[i]))
    expect_identical(default_burnin(x, cases$algorithm[i]), as.integer(cases$burnin[i]))
  }
  # burnin_trace() runs four times the default burn-in, so that it can confirm it.
  # Steps are recorded every ceiling(steps / 50), so the run ends on the last of them.
  run_of <- function(steps) as.integer(steps %/% ceiling(steps / 50) * ceiling(steps / 50))
  small <- withr::with_seed(1, matrix(sample(1:3, 12, TRUE), 4))
  b <- withr::with_seed(1, burnin_trace(small, "curvecat", progress = FALSE))
  expect_identical(b$settings$steps, run_of(1000))
  big <- withr::with_seed(1, matrix(sample(1:3, 900, TRUE), 30))
  b <- withr::with_seed(1, burnin_trace(big, "tswapcat", progress = FALSE))
  expect_identical(b$settings$steps, run_of(4 * 2 * 900))
})
