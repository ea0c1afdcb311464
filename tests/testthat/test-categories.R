# Every kind of input, through every exported function: the result has the input's
# kind, levels and dimnames, keeps the promised category counts, is the routine's
# own result for the same seed, and its index form selects its value form.

expect_same_kind <- function(res, x) {
  if (is.data.frame(x)) {
    expect_s3_class(res, class(x), exact = TRUE)
    expect_identical(names(res), names(x))
    expect_identical(attr(res, "row.names"), attr(x, "row.names"))
    expect_identical(lapply(res, class), lapply(x, class))
    expect_identical(lapply(res, typeof), lapply(x, typeof))
    expect_identical(lapply(res, levels), lapply(x, levels))
  } else {
    expect_identical(class(res), class(x))
    expect_identical(typeof(res), typeof(x))
    expect_identical(levels(res), levels(x))
    expect_identical(dimnames(res), dimnames(x))
    expect_identical(dim(res), dim(x))
  }
}

test_that("every input kind keeps its kind, levels, dimnames and promised counts", {
  inputs <- api_inputs()
  for (name in names(api_algorithms)) {
    alg <- api_algorithms[[name]]
    for (kind in names(inputs)) {
      x <- inputs[[kind]]
      label <- paste(name, kind)
      withr::local_seed(11)
      res <- alg$fun(x, n_iter = 200)
      expect_same_kind(res, x)
      expect_margins_kept(res, x, alg$margins, label = label)
      # A run this long moves something: the function did randomise.
      expect_false(identical(cell_values(res), cell_values(x)), label = label)
    }
  }
})

test_that("results are exactly the routine's on the category codes, in both forms", {
  inputs <- api_inputs()
  cases <- expand.grid(
    name = names(api_algorithms), kind = names(inputs),
    swaps = c("vertical", "horizontal", "alternating"), stringsAsFactors = FALSE
  )
  cases <- cases[cases$swaps == "vertical" | cases$name %in% c("curvecat", "swapcat", "tswapcat"), ]
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    x <- inputs[[cs$kind]]
    fun <- api_algorithms[[cs$name]]$fun
    extra <- if (api_algorithms[[cs$name]]$pair) list(swaps = cs$swaps) else list()
    codes <- independent_codes(x)
    labels <- unique(cell_values(x))
    label <- paste(cs$name, cs$kind, cs$swaps)

    withr::local_seed(5)
    values <- do.call(fun, c(list(x, n_iter = 40), extra))
    after_values <- .Random.seed
    withr::local_seed(5)
    want <- call_native(cs$name, codes, 40, swaps = cs$swaps)
    after_routine <- .Random.seed
    expect_identical(cell_values(values), labels[want], label = label)
    expect_identical(after_values, after_routine, label = label)

    withr::local_seed(5)
    index <- do.call(fun, c(list(x, n_iter = 40, output = "index"), extra))
    withr::local_seed(5)
    want_index <- call_native(cs$name, codes, 40, swaps = cs$swaps, output = "index")
    expect_identical(unname(index), want_index, label = label)
    expect_identical(dimnames(index), dimnames(x), label = label)
    # The index form picks the value form out of the input.
    expect_identical(cell_values(values), cell_values(x)[index], label = label)
  }
})

test_that("integer matrices reach the routine without a copy", {
  skip_if_not(capabilities("profmem"))
  withr::local_seed(1)
  x <- structure(api_layout, dimnames = api_dimnames)
  for (name in names(api_algorithms)) {
    tracemem(x)
    copies <- capture.output(res <- api_algorithms[[name]]$fun(x, n_iter = 10))
    untracemem(x)
    expect_identical(copies, character(), label = name)
    expect_identical(dimnames(res), api_dimnames)
  }
})

test_that("NA and NaN are categories of their own and doubles must be whole", {
  x <- matrix(c(NA, NaN, 1, 2, NA, NaN, 2, 1, 1), 3,
    dimnames = list(letters[1:3], LETTERS[1:3])
  )
  withr::local_seed(2)
  res <- swapcat(x, n_iter = 500)
  expect_margins_kept(res, x)
  expect_error(
    c0cat(matrix(c(1, 2, 2.5, 4), 2)),
    "`x` must hold whole numbers (or NA) as categories, but `x[1, 2]` is 2.5.",
    fixed = TRUE
  )
  expect_error(
    r0cat(data.frame(a = c(1, 2), b = c(3, Inf))),
    "`x[2, 2]` is Inf.",
    fixed = TRUE
  )
})

test_that("factor columns of a data frame are merged over their levels", {
  x <- data.frame(
    y2001 = factor(c("oak", "ash", "oak"), levels = c("oak", "ash")),
    y2002 = factor(c("elm", "oak", "ash"), levels = c("elm", "ash", "oak")),
    row.names = c("p1", "p2", "p3")
  )
  withr::local_seed(4)
  res <- r0cat(x)
  expect_identical(lapply(res, levels), list(
    y2001 = c("oak", "ash", "elm"), y2002 = c("oak", "ash", "elm")
  ))
  expect_identical(rownames(res), c("p1", "p2", "p3"))
  expect_margins_kept(res, x, 1)
  # An ordered factor matrix stays ordered, and keeps unused levels.
  f <- factor(c("low", "high", "low", "mid"), levels = c("low", "mid", "high", "none"),
              ordered = TRUE)
  dim(f) <- c(2, 2)
  withr::local_seed(4)
  g <- c0cat(f)
  expect_true(is.ordered(g))
  expect_identical(levels(g), levels(f))
})

test_that("the index form carries other per-cell data along with the categories", {
  x <- api_inputs()$character
  abundance <- matrix(seq(1.5, by = 1, length.out = 20), 4, dimnames = dimnames(x))
  for (swaps in c("vertical", "horizontal")) {
    withr::local_seed(9)
    idx <- curvecat(x, n_iter = 100, swaps = swaps, output = "index")
    carried <- abundance
    carried[] <- abundance[idx]
    # A vertical step keeps every cell in its column, a horizontal one in its row.
    expect_margins_kept(carried, abundance, if (swaps == "vertical") 2 else 1, label = swaps)
  }
})

test_that("the index form of a data frame has its names, but no automatic row names", {
  named <- data.frame(u = c(1L, 2L, 2L), v = c(3L, 1L, 3L), row.names = c("a", "b", "c"))
  plain <- data.frame(u = c(1L, 2L, 2L), v = c(3L, 1L, 3L))
  for (name in names(api_algorithms)) {
    fun <- api_algorithms[[name]]$fun
    for (x in list(named, plain)) {
      rn <- if (.row_names_info(x) > 0) row.names(x)
      want <- list(rn, names(x))
      # Also when nothing moves (n_iter = 0), and as null_matrices() gives it.
      for (n_iter in c(0, 5)) {
        expect_identical(dimnames(fun(x, n_iter = n_iter, output = "index")), want,
                         label = paste(name, n_iter, is.null(rn)))
      }
      # A chain of one step may not move, and warns so; only names matter here.
      arr <- suppressWarnings(null_matrices(x, 1, name, output = "index", progress = FALSE))
      expect_identical(dimnames(fun(x, n_iter = 5, output = "index")), dimnames(arr)[1:2],
                       label = name)
    }
  }
})

test_that("bit64's integer64 values are refused, not read as the doubles that hold them", {
  # What bit64::as.integer64(c(1, 2, 1, 2)) is: doubles whose bits are the
  # integers, 1 and 2 read as 4.9e-324 and 9.9e-324.
  i64 <- structure(c(4.9e-324, 9.9e-324, 4.9e-324, 9.9e-324), dim = c(2L, 2L), class = "integer64")
  msg <- "`x` must hold integer, double, logical, character or factor values, not bit64's integer64 values"
  expect_error(swapcat(i64, 10), msg, fixed = TRUE, class = "morvane_error_arg")
  expect_error(null_test(i64, function(m) 1, 9), msg, fixed = TRUE)
  frame <- structure(list(a = structure(c(4.9e-324, 9.9e-324), class = "integer64")),
                     class = "data.frame", row.names = 1:2)
  expect_error(c0cat(frame),
               "column `a` is an object of class \"integer64\"")
})

test_that("data.table's key and indexes do not follow the moved cells", {
  # A keyed data.table, and one with the index that `dt[a == 1]` builds: both
  # describe the order of the input's rows, and `y[a == 1]` trusts them.
  df <- data.frame(a = c(1L, 1L, 2L, 2L, 3L), b = c(2L, 1L, 1L, 2L, 2L))
  keyed <- structure(df, sorted = "a", index = structure(integer(), `__a` = 1:5))
  withr::local_seed(4)
  idx <- c0cat(as.matrix(df), output = "index")
  for (y in list(c0cat(keyed), r0cat(keyed), move_cells(keyed, idx))) {
    expect_null(attr(y, "sorted"))
    expect_null(attr(y, "index"))
    expect_identical(class(y), "data.frame")
  }
  skip_if_not_installed("data.table")
  dt <- data.table::as.data.table(df)
  data.table::setkey(dt, a)
  withr::local_seed(3)
  for (y in list(c0cat(dt), move_cells(dt, c0cat(as.matrix(dt), output = "index")))) {
    expect_s3_class(y, "data.table")
    # Evaluated where a user works, so that data.table's own `[` (and its use
    # of the key and indexes) answers.
    env <- new.env(parent = globalenv())
    env$y <- y
    expect_identical(nrow(evalq(y[a == 1L], env)), sum(y$a == 1L))
  }
})
