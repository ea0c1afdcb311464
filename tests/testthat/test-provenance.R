test_that("a test keeps what made it and runs again from x and the statistic alone", {
  x <- fixture()
  weighted <- function(m, w) sum(m[1, ] * w, na.rm = TRUE)
  cases <- list(
    # the call, then the statistic as reproduce_test() gets it
    list(quote(null_test(x, weighted, 39, 2, algorithm = "c0cat", progress = FALSE)), weighted),
    list(quote(null_test(x, stat_agreement(), nsim = 19, thin = 3, progress = FALSE)), stat_agreement()),
    list(quote(null_test(x, agreement, nsim = 200, construction = "parallel", thin = 2,
                         decide = 0.1, alternative = "greater", progress = FALSE)), agreement)
  )
  for (case in cases) {
    label <- deparse(case[[1]])[1]
    withr::local_seed(4)
    before <- .Random.seed
    test <- ignore_mixing(eval(case[[1]]))
    p <- test$provenance
    expect_identical(p$seed, before, label = label)
    expect_identical(p$morvane, as.character(utils::packageVersion("morvane")), label = label)
    expect_identical(p$rng_kind, RNGkind(), label = label)
    # Another session state: reproduce_test() sets the generator itself, and
    # puts the session's back.
    withr::local_seed(99)
    now <- .Random.seed
    again <- ignore_mixing(reproduce_test(test, x, case[[2]]))
    expect_identical(.Random.seed, now, label = label)
    for (field in c("observed", "null", "p", "ses", "decision")) {
      expect_identical(again[[field]], test[[field]], label = paste(label, field))
    }
  }
  # Not the x, nor the statistic, of the test.
  other <- x
  other[1, 1] <- 4L
  expect_error(reproduce_test(test, other, agreement), "`x` is not the matrix the test was run on",
               class = "morvane_error_arg")
  expect_error(reproduce_test(test, x, function(m) agreement(m) + 1),
               "`statistic` is not the statistic the test was run with", class = "morvane_error_arg")
  expect_error(reproduce_test(list(), x, agreement), "`test` must be a test made by null_test()",
               class = "morvane_error_arg")
})

test_that("a burn-in trace keeps what made it too", {
  x <- fixture()
  withr::local_seed(5)
  before <- .Random.seed
  b <- burnin_trace(x, "curvecat", steps = 100, statistic = agreement, progress = FALSE)
  expect_identical(b$provenance$seed, before)
  expect_identical(b$provenance$x, morvane:::fingerprint(x))
  expect_identical(b$provenance$statistic, morvane:::statistic_fingerprint(agreement))
})

test_that("a session that has drawn nothing yet gets a state the test can be run again from", {
  x <- fixture()
  withr::local_seed(1)
  rm(".Random.seed", envir = globalenv())
  test <- null_test(x, agreement, 19, algorithm = "r0cat", progress = FALSE)
  expect_identical(reproduce_test(test, x, agreement)$null, test$null)
})

test_that("summary() and methods_text() say what made the test", {
  x <- fixture()
  withr::local_seed(1)
  test <- null_test(x, agreement, 19, algorithm = "c0cat", progress = FALSE)
  shown <- gsub("\\s+", " ", paste(capture.output(print(summary(test))), collapse = " "))
  expect_match(shown, sprintf("Run: morvane %s, %s, generator %s; sequential plan, 1 worker;",
                              utils::packageVersion("morvane"), R.version$version.string,
                              paste(RNGkind(), collapse = "/")), fixed = TRUE)
  expect_match(methods_text(test, provenance = TRUE),
               sprintf("The test ran in R package morvane %s", utils::packageVersion("morvane")),
               fixed = TRUE)
  expect_no_match(methods_text(test), "R package morvane", fixed = TRUE)
})
