# The argument checks: every error names its argument and says what was expected,
# before any random number is drawn.

test_that("bad arguments stop with messages that name them", {
  x <- matrix(c(1L, 2L, 2L, 1L, 3L, 1L), 2) # 2 x 3
  named <- structure(x, dimnames = list(c("a", "b"), c("u", "v", "w")))
  w2 <- matrix(1, 2, 2)
  cases <- list(
    list(list(1:3), "`x` must be a matrix or a data frame, not an integer vector of length 3."),
    list(list(list(1, 2)), "`x` must be a matrix or a data frame, not an object of type list."),
    list(list(array(1:8, c(2, 2, 2))), "`x` must be a matrix or a data frame, not an integer array of 3 dimensions (2 x 2 x 2). A matrix, of two dimensions, is needed: one layer of the array, such as `x[, , 1]`, is one."),
    list(list(matrix(1i, 2, 2)), "`x` must hold integer, double, logical, character or factor values, not complex values."),
    list(list(matrix(c(1, 0.5), 1)), "`x` must hold whole numbers (or NA) as categories, but `x[1, 2]` is 0.5."),
    list(list(data.frame(a = 1:2, b = c("p", "q"))), "The columns of `x` must all have one type, but column `a` is integer and column `b` is character; convert them to one type first."),
    list(list(data.frame(a = 1:2, d = as.Date(c("2020-01-01", "2020-01-02")))), "The columns of `x` must be integer, double, logical, character or factor vectors; column `d` is an object of class \"Date\"."),
    list(list(x, n_iter = 2.5), "`n_iter` must be a single whole number from 0 to 2147483647, not the double 2.5."),
    list(list(x, n_iter = -1), "`n_iter` must be a single whole number from 0 to 2147483647, not the double -1."),
    list(list(x, n_iter = NA), "`n_iter` must be a single whole number from 0 to 2147483647, not the logical NA."),
    list(list(x, n_iter = c(1, 2)), "not a double vector of length 2."),
    list(list(x, n_iter = "10"), "not the character \"10\"."),
    list(list(x, n_iter = 2^31), "not the double 2147483648."),
    list(list(x, output = "idx"), "`output` must be one of \"values\", \"index\", not the character \"idx\"."),
    list(list(x, output = c("index", "values")), "`output` must be one of \"values\", \"index\", not a character vector of length 2.")
  )
  pair_cases <- list(
    list(list(x, swaps = "diagonal"), "`swaps` must be one of \"vertical\", \"horizontal\", \"alternating\", not the character \"diagonal\"."),
    list(list(x, swaps = NA_character_), "`swaps` must be one of"),
    list(list(x, wt_row = matrix(1, 3, 3)), "`wt_row` must be a 2 x 2 matrix (one row and one column for each row of `x`), not a 3 x 3 matrix."),
    list(list(x, wt_row = matrix(1, 2, 3)), "`wt_row` must be a 2 x 2 matrix (one row and one column for each row of `x`), not a 2 x 3 matrix."),
    list(list(x, swaps = "horizontal", wt_col = w2), "`wt_col` must be a 3 x 3 matrix (one row and one column for each column of `x`), not a 2 x 2 matrix."),
    list(list(x, wt_row = 1:4), "`wt_row` must be NULL or a numeric 2 x 2 matrix (one row and one column for each row of `x`), not an integer vector of length 4."),
    list(list(x, wt_row = matrix("1", 2, 2)), "not a 2 x 2 character matrix."),
    list(list(x, wt_row = as.data.frame(w2)), "not a data frame."),
    list(list(x, wt_row = matrix(c(1, 1, -1, 1), 2)), "`wt_row` must hold finite weights of 0 or more above its diagonal, but `wt_row[1, 2]` is -1."),
    list(list(x, wt_row = matrix(c(1, 1, NA, 1), 2)), "but `wt_row[1, 2]` is NA."),
    list(list(x, swaps = "alternating", wt_col = matrix(c(0, 0, 0, 1, 0, 0, 2, Inf, 0), 3)), "but `wt_col[2, 3]` is Inf."),
    list(list(named, wt_row = matrix(1, 2, 2, dimnames = list(c("b", "c"), NULL))), "The row names of `wt_row` are not those of the rows of `x` (without \"a\"; with \"c\")."),
    list(list(named, wt_row = matrix(1, 2, 2, dimnames = list(NULL, c("a", "a")))), "(without \"b\"; with \"a\" more than once)")
  )
  check <- function(name, case) {
    withr::local_seed(1)
    seed <- .Random.seed
    err <- expect_error(do.call(name, case[[1]], envir = asNamespace("morvane")),
      class = "morvane_error_arg"
    )
    expect_true(grepl(case[[2]], conditionMessage(err), fixed = TRUE),
      label = paste(name, conditionMessage(err))
    )
    # The message names the function that was called, not an internal helper.
    expect_identical(as.character(conditionCall(err)[[1]]), name)
    expect_identical(.Random.seed, seed)
  }
  for (name in names(api_algorithms)) {
    alg <- api_algorithms[[name]]
    for (case in cases) check(name, case)
    if (alg$pair) for (case in pair_cases) check(name, case)
  }
})

test_that("a Matrix object is refused with the way to a plain matrix", {
  skip_if_not_installed("Matrix")
  m <- matrix(c(1, 0, 0, 1, 1, 0), 2)
  sparse <- Matrix::Matrix(m, sparse = TRUE)
  cases <- list(
    list(function() null_test(sparse, sum, nsim = 9), "x"),
    list(function() null_matrices(sparse, 2), "x"),
    list(function() stat_cscore()(sparse), "x"),
    list(function() move_cells(sparse, matrix(1:6, 2)), "y"),
    list(function() swapcat(m, fixed = Matrix::Matrix(m == 1)), "fixed"),
    list(function() curvecat(m, wt_row = Matrix::Matrix(diag(2))), "wt_row")
  )
  for (case in cases) {
    err <- expect_error(case[[1]](), class = "morvane_error_arg")
    expect_match(conditionMessage(err), sprintf(
      "Matrix\". `as.matrix(%s)` turns the Matrix object into the plain matrix needed.", case[[2]]
    ), fixed = TRUE, label = case[[2]])
  }
  # The hint is the way: the plain matrix is taken.
  expect_identical(stat_cscore()(as.matrix(sparse)), stat_cscore()(m))
})

test_that("choices match in full only, and the weights a mode does not read", {
  x <- matrix(c(1L, 2L, 2L, 1L), 2)
  expect_error(swapcat(x, n_iter = 1, swaps = "hor"),
               "`swaps` must be one of \"vertical\", \"horizontal\", \"alternating\", not the character \"hor\".",
               fixed = TRUE, class = "morvane_error_arg")
  w <- matrix(1, 2, 2)
  for (fun in list(curvecat, swapcat, tswapcat)) {
    expect_warning(fun(x, n_iter = 1, swaps = "vertical", wt_col = w),
      "`wt_col` is not used when `swaps = \"vertical\"`; it was ignored.",
      fixed = TRUE, class = "morvane_warning_unused"
    )
    expect_warning(fun(x, n_iter = 1, swaps = "horizontal", wt_row = w),
      "`wt_row` is not used when `swaps = \"horizontal\"`", fixed = TRUE
    )
    expect_silent(fun(x, n_iter = 1, swaps = "alternating", wt_row = w, wt_col = w))
  }
  # Entries on and below the diagonal are never read, so they may be anything.
  lower_junk <- matrix(c(-5, NA, 1, Inf), 2)
  expect_silent(swapcat(x, n_iter = 1, wt_row = lower_junk))
})

test_that("vegan's method names are refused with the algorithm that does the same", {
  x <- matrix(c(1L, 2L, 2L, 1L, 3L, 1L), 2)
  stat <- function(m) sum(m[1, ] == 1)
  # vegan's "swap" is the sequential swap that retries (tswapcat) and its
  # "tswap" the trial swap (swapcat): partial matching had them the wrong way round.
  meant <- c(swap = "tswapcat", tswap = "swapcat", curveball = "curvecat",
             c0_samp = "c0cat", r0_samp = "r0cat")
  for (vegan in names(meant)) {
    msg <- sprintf("`algorithm = \"%s\"` is vegan's name for a method; morvane's algorithm for it is \"%s\". Use `algorithm = \"%s\"`.",
                   vegan, meant[[vegan]], meant[[vegan]])
    expect_error(null_matrices(x, 2, vegan), msg, fixed = TRUE, class = "morvane_error_arg")
    expect_error(null_test(x, stat, 9, algorithm = vegan), msg, fixed = TRUE)
    if (requireNamespace("vegan", quietly = TRUE)) {
      expect_error(commsim_cat(vegan), msg, fixed = TRUE)
    }
  }
  expect_error(burnin_trace(x, "c0_samp"),
               "algorithm for it is \"c0cat\". It is not one of the choices here: \"curvecat\", \"swapcat\", \"tswapcat\".",
               fixed = TRUE)
})

test_that("every choice matches in full only, in every function that takes it", {
  x <- matrix(c(1L, 2L, 2L, 1L, 3L, 1L), 2)
  stat <- function(m) sum(m[1, ] == 1)
  refused <- function(expr, arg, value) {
    expect_error(expr, sprintf("`%s` must be one of .*, not the character \"%s\"[.]$", arg, value),
                 class = "morvane_error_arg")
  }
  refused(null_matrices(x, 2, "curve"), "algorithm", "curve")
  refused(null_matrices(x, 2, swaps = "alt"), "swaps", "alt")
  refused(null_matrices(x, 2, output = "ind"), "output", "ind")
  refused(null_test(x, stat, 9, algorithm = "c0"), "algorithm", "c0")
  refused(null_test(x, stat, 9, construction = "ser"), "construction", "ser")
  refused(null_test(x, stat, 9, alternative = "g"), "alternative", "g")
  refused(null_test(x, stat, 9, swaps = "h"), "swaps", "h")
  refused(burnin_trace(x, "sw"), "algorithm", "sw")
  refused(curvecat(x, 1, output = "i"), "output", "i")
  if (requireNamespace("vegan", quietly = TRUE)) {
    refused(commsim_cat("tswap2"), "algorithm", "tswap2")
    refused(commsim_cat("swapcat", swaps = "vert"), "swaps", "vert")
  }
})
