# The statistic's checks (R/statistic.R): its value on x and on every null matrix.

test_that("NA null values of a statistic are dropped and said so in print", {
  x <- test_matrix()
  sometimes <- function(m) if (m[1, 1] == "b") NA_real_ else agreement(m)
  withr::local_seed(2)
  expect_warning(
    t <- null_test(x, sometimes, nsim = 40, algorithm = "c0cat", progress = FALSE),
    "null values of `sometimes` were NA or NaN and were dropped"
  )
  n_na <- sum(is.na(t$null))
  expect_gt(n_na, 0)
  expect_identical(unname(t$n_null), 40 - n_na)
  expect_match(printed(t), sprintf("%d NA or NaN null values of `sometimes` were dropped", n_na))
})

test_that("a statistic that fails, or returns anything but the same count of numbers, stops", {
  x <- test_matrix()
  # A statistic that returns 1 on x (its first call) and then does `then`.
  after_x <- function(then) {
    first <- TRUE
    function(m) {
      if (first) {
        first <<- FALSE
        return(1)
      }
      then(m)
    }
  }
  cases <- list(
    boom = list(after_x(function(m) stop("no luck")),
                "`boom` failed on a null matrix: no luck"),
    words = list(after_x(function(m) "one"),
                 "`words` must return one or more numbers, but on a null matrix it returned the character \"one\""),
    longer = list(after_x(function(m) c(1, 2)),
                  "`longer` returned 1 value on `x` but 2 on a null matrix; it must return the same number every time."),
    on_x = list(function(m) stop("cannot"), "`on_x` failed on `x`: cannot"),
    text = list(function(m) "one",
                "`text` must return one or more numbers, but on `x` it returned the character \"one\""),
    empty = list(function(m) numeric(),
                 "`empty` must return one or more numbers, but on `x` it returned a double vector of length 0"),
    fct = list(function(m) factor("a"),
               "`fct` must return one or more numbers, but on `x` it returned a factor"),
    # Numbers underneath, but not numbers the test can compare: refused, with
    # the way out.
    dated = list(function(m) as.Date("2020-01-01"),
                 "on `x` it returned an object of class \"Date\". The numbers of a \"Date\" value mean nothing without its class; return `as.numeric()`"),
    dated_later = list(after_x(function(m) as.Date("2020-01-01")),
                       "on a null matrix it returned an object of class \"Date\". The numbers of a \"Date\" value mean nothing")
  )
  for (name in names(cases)) {
    # Called by name, as a user would, so that the message can name it.
    env <- list2env(list(x = x, stat = cases[[name]][[1]]))
    assign(name, cases[[name]][[1]], envir = env)
    cl <- call("null_test", quote(x), as.name(name), nsim = 3, progress = FALSE)
    expect_error(eval(cl, env), cases[[name]][[2]], fixed = TRUE,
                 class = "morvane_error_statistic")
  }
  expect_error(null_test(x, function(m) stop("inline"), nsim = 3, progress = FALSE),
               "`statistic` failed on `x`: inline", fixed = TRUE)
})

test_that("arguments after `nsim` match only in full, and a misnamed one is named", {
  x <- test_matrix()
  # `th`, `p` and `alt` are the statistic's: none of them becomes `thin`,
  # `progress` or `alternative`.
  scaled <- function(m, th, p, alt) agreement(m) * th + p + alt
  withr::local_seed(1)
  t <- null_test(x, scaled, nsim = 5, th = 2, p = 3, alt = 0.5, algorithm = "c0cat",
                 progress = FALSE)
  expect_identical(unname(t$observed), agreement(x) * 2 + 3.5)
  expect_identical(t$alternative, "two.sided")
  expect_identical(t$settings$thin, 1L)
  # `w` and `l` abbreviate no argument of the test, but did those of the helpers
  # that call the statistic: they reach it on every null matrix too.
  short <- function(m, w, l) agreement(m) * w + l
  fixed <- function(m) agreement(m) * 2 + 3
  withr::local_seed(2)
  got <- null_test(x, short, nsim = 9, w = 2, l = 3, algorithm = "c0cat", progress = FALSE)
  withr::local_seed(2)
  want <- null_test(x, fixed, nsim = 9, algorithm = "c0cat", progress = FALSE)
  expect_identical(unname(got$observed), unname(want$observed))
  expect_identical(unname(got$null), unname(want$null))
  # A misspelt or shortened argument of the test reaches the statistic, whose
  # error then names the argument it was likely meant for.
  cases <- list(
    list(list(brunin = 10), "did you mean `burnin` (not `brunin`)?"),
    list(list(alt = "less"), "did you mean `alternative` (not `alt`)?"),
    list(list(wt = diag(6)), "did you mean `wt_row` or `wt_col` (not `wt`)?"),
    list(list(thn = 2, chans = 2),
         "did you mean `thin` (not `thn`), and `chains` (not `chans`)?"),
    # A choice given in the place after `nsim`, as in null_test(x, f, 999, "c0cat").
    list(list("c0cat"), "did you mean `algorithm = \"c0cat\"`?"),
    list(list("less", "alternating"), "did you mean `alternative = \"less\"`, and `swaps = \"alternating\"`?")
  )
  for (case in cases) {
    err <- tryCatch(do.call(null_test, c(list(x, agreement, 5), case[[1]], progress = FALSE)),
                    error = identity)
    expect_s3_class(err, "morvane_error_statistic")
    expect_match(conditionMessage(err), "unused argument", fixed = TRUE)
    expect_match(conditionMessage(err), "after `nsim` match only by their full name", fixed = TRUE)
    expect_match(conditionMessage(err), case[[2]], fixed = TRUE)
  }
  # A name far from every argument of the test gets no guess.
  err <- tryCatch(null_test(x, agreement, 5, colour = "red", progress = FALSE), error = identity)
  expect_match(conditionMessage(err), "unused argument (colour = \"red\")", fixed = TRUE)
  expect_no_match(conditionMessage(err), "did you mean")
})

test_that("a plain NA is a missing value, and integer64 values are refused", {
  x <- test_matrix()
  # NA is logical; a statistic that has no value returns it as often as NA_real_.
  sometimes <- function(m) if (m[1, 1] == "b") NA else agreement(m)
  withr::local_seed(2)
  expect_warning(t <- null_test(x, sometimes, nsim = 40, algorithm = "c0cat", progress = FALSE),
                 "null values of `sometimes` were NA or NaN and were dropped")
  withr::local_seed(2)
  ref <- suppressWarnings(null_test(x, function(m) if (m[1, 1] == "b") NA_real_ else agreement(m),
                                    nsim = 40, algorithm = "c0cat", progress = FALSE))
  expect_identical(unname(t$null), unname(ref$null))
  never <- function(m) NA
  said <- capture_warnings(n <- null_test(x, never, nsim = 5, algorithm = "c0cat",
                                          progress = FALSE))
  expect_true(any(grepl("The observed value of `never` is NA", said, fixed = TRUE)))
  expect_true(is.na(n$p))
  # bit64's integer64: doubles holding the bits of integers, so 9 reads as 4.4e-323.
  big <- function(m) structure(4.4e-323, class = "integer64")
  expect_error(null_test(x, big, nsim = 5, progress = FALSE),
               "on `x` it returned an object of class \"integer64\". The numbers of a \"integer64\" value mean nothing without its class",
               fixed = TRUE, class = "morvane_error_statistic")
  expect_error(null_matrices(x, 3, "c0cat", statistic = big),
               "`statistic` must return an atomic vector, but on a null matrix it returned an object of class \"integer64\".",
               fixed = TRUE, class = "morvane_error_statistic")
})

test_that("a statistic that meets a factor matrix's lost dimensions is told why", {
  x <- test_matrix()
  f <- factor(x)
  dim(f) <- dim(x)
  highs <- function(m) sum(rowSums(m == "a", na.rm = TRUE))
  expect_error(null_test(f, highs, 5, progress = FALSE),
               "`highs` failed on `x`: 'x' must be an array of at least two dimensions. `x` is a factor matrix, and R drops the dimensions of a factor in comparisons such as `m == \"high\"`: keep them with `structure(m == \"high\", dim = dim(m))`",
               fixed = TRUE, class = "morvane_error_statistic")
  kept <- function(m) sum(structure(m == "a", dim = dim(m))[1, ], na.rm = TRUE)
  expect_no_error(null_test(f, kept, 5, algorithm = "c0cat", progress = FALSE))
})

test_that("several named values are matched by name, not by position", {
  withr::local_seed(1)
  x <- matrix(sample(1:3, 48, TRUE), 6, 8)
  # Pairs of vertical neighbours in each category, sorted: the names come in
  # another order on most matrices.
  per_cat <- function(m) sort(sapply(c(a = 1, b = 2, c = 3), function(k) sum(m[-1, ] == k & m[-nrow(m), ] == k)))
  by_name <- function(a) vapply(seq_len(dim(a)[3]), function(k) per_cat(a[, , k])[c("a", "b", "c")], numeric(3))
  withr::local_seed(2)
  t <- null_test(x, per_cat, nsim = 199, algorithm = "c0cat", progress = FALSE)
  withr::local_seed(2)
  want <- by_name(null_matrices(x, 199, "c0cat", progress = FALSE))
  expect_identical(unname(t$null[c("a", "b", "c"), ]), unname(want))
  expect_identical(names(t$observed), names(per_cat(x)))

  # Statistic mode of null_matrices(): the first null matrix sets the order, in
  # one chain and across chains, whose own first matrices may order them otherwise.
  ignore_mixing(for (chains in 1:2) {
    withr::local_seed(3)
    s <- null_matrices(x, 40, "curvecat", thin = 3, burnin = 2, statistic = per_cat,
                       chains = chains, progress = FALSE)
    withr::local_seed(3)
    a <- null_matrices(x, 40, "curvecat", thin = 3, burnin = 2, chains = chains, progress = FALSE)
    expect_equal(s[c("a", "b", "c"), ], by_name(a), info = chains)
  })
})

test_that("names that change, repeat or are missing stop with a message that names them", {
  x <- test_matrix()
  # A statistic named a, b on x whose names after the first call are `then`.
  after_x <- function(then) {
    first <- TRUE
    function(m) {
      value <- c(a = 1, b = 2)
      if (!first) names(value) <- then
      first <<- FALSE
      value
    }
  }
  cases <- list(
    renamed = list(after_x(c("a", "z")),
                   "`renamed` named its values on a null matrix otherwise than on `x` (without \"b\"; with \"z\")"),
    unnamed = list(after_x(NULL), "otherwise than on `x` (no names)"),
    twice = list(function(m) c(a = 1, a = 2), "`twice` returned 2 values on `x` with the name \"a\" more than once"),
    blank = list(function(m) c(a = 1, 2), "`blank` returned 2 values on `x`, named but for value 2")
  )
  for (name in names(cases)) {
    env <- list2env(list(x = x))
    assign(name, cases[[name]][[1]], envir = env)
    cl <- call("null_test", quote(x), as.name(name), nsim = 3, algorithm = "c0cat", progress = FALSE)
    expect_error(eval(cl, env), cases[[name]][[2]], fixed = TRUE, class = "morvane_error_statistic")
  }
  expect_error(null_matrices(x, 3, "c0cat", statistic = after_x(c("b", "c"))),
               "otherwise than on the first null matrix (without \"a\"; with \"c\")", fixed = TRUE,
               class = "morvane_error_statistic")
  expect_error(null_matrices(x, 3, "c0cat", statistic = function(m) c(a = 1, a = 2)),
               "returned 2 values on the first null matrix with the name \"a\" more than once",
               fixed = TRUE, class = "morvane_error_statistic")
})
