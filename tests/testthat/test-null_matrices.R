# null_matrices() as users call it: the kind of x carried over, the checks of its
# arguments, the progress bar, memory, default step counts and frozen chains.

test_that("the kind of x, its levels and dimnames carry over to the array", {
  x <- fixture()
  x[is.na(x)] <- 1L
  words <- c("moss", "fern", "herb", "tree")
  chr <- matrix(words[x], 5, dimnames = dimnames(x))
  fct <- factor(words[x], levels = rev(words))
  dim(fct) <- dim(x)
  dimnames(fct) <- dimnames(x)
  frame <- as.data.frame(chr, stringsAsFactors = TRUE)
  for (input in list(chr, fct, frame)) {
    withr::local_seed(5)
    got <- null_matrices(input, 3, "curvecat", burnin = 2, thin = 3, progress = FALSE)
    # Any one-to-one coding of the categories gives the same rearrangement.
    withr::local_seed(5)
    codes <- null_matrices(x * 10L, 3, "curvecat", burnin = 2, thin = 3, progress = FALSE)
    expect_identical(as.character(got), words[codes / 10L])
    expect_identical(dim(got), c(5L, 6L, 3L))
    # A data frame has no names for its dimnames.
    names_x <- if (is.data.frame(input)) unname(dimnames(x)) else dimnames(x)
    expect_identical(dimnames(got), c(names_x, list(NULL)))
    if (is.matrix(input) && !is.factor(input)) expect_type(got, "character")
    if (is.factor(input)) expect_identical(levels(got), rev(words))
    if (is.data.frame(input)) expect_s3_class(got, "factor")
  }
})

test_that("arguments are checked with messages that name them", {
  withr::local_seed(1)
  x <- fixture()
  cases <- list(
    list(args = list(nsim = 0), msg = "`nsim` must be a single whole number from 1"),
    list(args = list(nsim = 2.5), msg = "`nsim`"),
    list(args = list(nsim = 3, burnin = -1), msg = "`burnin` must be a single whole number from 0"),
    list(args = list(nsim = 3, thin = 0), msg = "`thin` must be a single whole number from 1"),
    list(args = list(nsim = 3, chains = 4), msg = "`chains` must be at most `nsim` \\(3\\), not 4"),
    list(args = list(nsim = 3, algorithm = "quasiswap"), msg = "`algorithm` must be one of"),
    list(args = list(nsim = 3, statistic = "mean"), msg = "`statistic` must be NULL or a function"),
    list(args = list(nsim = 3, progress = NA), msg = "`progress` must be TRUE or FALSE"),
    list(args = list(nsim = 3, wt_row = diag(2)), msg = "`wt_row` must be a 5 x 5 matrix")
  )
  for (case in cases) {
    expect_error(do.call(null_matrices, c(list(x), case$args)), case$msg,
                 class = "morvane_error_arg")
  }
  expect_warning(null_matrices(x, 1, thin = 50, swaps = "vertical", wt_col = diag(6)),
                 "`wt_col` is not used")
})

test_that("the progress bar is shown on request and silenced by the option", {
  skip_if_not_installed("cli")
  x <- fixture()
  withr::local_options(cli.progress_show_after = 0, cli.progress_handlers_only = "logger")
  withr::local_seed(4)
  expect_output(shown <- null_matrices(x, 3, thin = 5, progress = TRUE), "3/3")
  withr::local_options(morvane.progress = FALSE)
  withr::local_seed(4)
  expect_silent(quiet <- null_matrices(x, 3, thin = 5))
  expect_identical(shown, quiet)
})

test_that("a chain that cannot move warns, one that moves does not", {
  frozen <- matrix(c(1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3), 3, byrow = TRUE)
  moving <- rbind(c(1, 1, 2, 3), c(2, 3, 3, 1), c(3, 2, 1, 2))
  for (algorithm in c("curvecat", "swapcat", "tswapcat")) {
    withr::local_seed(1)
    expect_warning(
      got <- null_matrices(frozen, 5, algorithm, burnin = 50, thin = 10),
      sprintf("never changed a single cell.*admits no move of %s", algorithm),
      class = "morvane_warning_frozen"
    )
    expect_true(all(got == as.vector(frozen)))
    expect_warning(null_matrices(frozen, 4, algorithm, statistic = sum, chains = 2),
                   "2 of the 2 .* chains", class = "morvane_warning_frozen")
    expect_no_warning(null_matrices(moving, 5, algorithm, burnin = 50, thin = 10))
  }
  # The independent draws are not chains: a column of one category is no fault.
  expect_no_warning(null_matrices(matrix(1, 3, 2), 3, "c0cat"))
})

test_that("a result too large for memory fails before the first draw", {
  x <- fixture()
  withr::local_seed(1)
  before <- .Random.seed
  expect_error(null_matrices(x, 2^31 - 1, burnin = 3e7),
               "`nsim` = 2,147,483,647 null matrices of 30 cells need 258 GB",
               class = "morvane_error_arg")
  expect_identical(.Random.seed, before)
  wide <- function(m) rep(1, 40)
  expect_error(null_matrices(x, 2^31 - 1, statistic = wide),
               "`nsim` = 2,147,483,647 null matrices with 40 statistic values each need 687 GB of memory, more than is available (",
               fixed = TRUE, class = "morvane_error_arg")
  # A statistic was given: the way out is a smaller `nsim` or fewer values.
  expect_error(null_matrices(x, 2^31 - 1, statistic = wide),
               "). Use a smaller `nsim`, or a statistic of fewer values.", fixed = TRUE)
})

test_that("the default step counts stay within the range of counts", {
  huge <- list(x = NULL, nrow = function(x) 15000L, ncol = function(x) 15000L)
  for (f in list(curvecat, swapcat, tswapcat)) {
    default <- eval(formals(f)$n_iter, huge, baseenv())
    expect_lte(default, .Machine$integer.max)
  }
  long_row <- list(x = NULL, nrow = function(x) 1L, ncol = function(x) 450000000L)
  expect_identical(eval(formals(curvecat)$n_iter, long_row, baseenv()), 2147483647)
})

test_that("a long run without a progress bar says how long it will take", {
  # From the first samples: 1 of 10 million samples after a second.
  shown <- morvane:::run_progress(1e7, progress = FALSE)
  tick <- shown$tick_from(0L)
  skip_if(is.null(tick), "an interactive session")
  tick(1L)
  Sys.sleep(1.05)
  expect_message(tick(1L), "Null matrices: the run of 10,000,000 will take about .* hours, judged from the first 1 \\(in 1 s\\)",
                 class = "morvane_message_duration")
  # Said once.
  expect_silent(tick(2L))
  shown$close()
})
