# move_cells(): per-cell data moved by an index matrix or an index array.

test_that("moved categories are the value form of the same seed, in every kind", {
  two_cols <- matrix(c("a", "b", "c", "b", "a", "c"), 3,
                     dimnames = list(paste0("r", 1:3), c("u", "v")))
  f <- factor(two_cols, levels = c("c", "b", "a"))
  dim(f) <- dim(two_cols)
  cases <- list(
    character = two_cols,
    factor = f,
    integer = matrix(c(1L, 2L, 2L, 3L, 1L, 3L, 2L, 1L, 3L), 3),
    frame = data.frame(u = c(1, 2, 2), v = c(3, 1, 3), w = c(2, 1, 3))
  )
  for (kind in names(cases)) {
    x <- cases[[kind]]
    for (algorithm in c("c0cat", "curvecat", "swapcat")) {
      fun <- api_algorithms[[algorithm]]$fun
      idx <- withr::with_seed(7, fun(x, output = "index"))
      expect_identical(move_cells(x, idx), withr::with_seed(7, fun(x)),
                       label = paste(kind, algorithm))
      idx3 <- withr::with_seed(8, null_matrices(x, 3, algorithm, thin = 51, output = "index"))
      expect_identical(move_cells(x, idx3),
                       withr::with_seed(8, null_matrices(x, 3, algorithm, thin = 51)),
                       label = paste(kind, algorithm, "array"))
    }
  }
})

test_that("other data move with the cells, keeping their own kind", {
  x <- matrix(c(1L, 2L, 2L, 1L, 3L, 3L), 3, dimnames = list(letters[1:3], c("p", "q")))
  area <- matrix(c(0.5, 1.5, 2.5, 3.5, 4.5, 5.5), 3, dimnames = dimnames(x))
  idx <- matrix(c(4L, 2L, 3L, 1L, 5L, 6L), 3)
  expect_identical(move_cells(area, idx), matrix(c(3.5, 1.5, 2.5, 0.5, 4.5, 5.5), 3,
                                                 dimnames = dimnames(x)))
  expect_identical(c(move_cells(area, idx)), area[c(idx)])
})

test_that("dates and times keep their class, also in index arrays and data frames", {
  day <- as.Date("2024-03-01") + c(0, 31, 59, 90, 120, 151)
  dates <- day
  dim(dates) <- c(3, 2)
  when <- as.POSIXct("2024-03-01 12:00", tz = "UTC") + 3600 * (0:5)
  times <- when
  dim(times) <- c(3, 2)
  frame <- data.frame(u = day[1:3], v = day[4:6])
  idx <- matrix(c(4L, 2L, 3L, 1L, 6L, 5L), 3)
  idx3 <- array(c(idx, rev(idx)), c(3, 2, 2))
  for (y in list(dates, times, frame)) {
    cells <- if (is.data.frame(y)) c(y$u, y$v) else c(y)
    one <- move_cells(y, idx)
    many <- move_cells(y, idx3)
    expect_identical(class(many), class(cells))
    expect_identical(dim(many), c(3L, 2L, 2L))
    expect_identical(as.vector(unclass(many)), as.vector(unclass(cells))[c(idx3)])
    if (inherits(cells, "POSIXct")) expect_identical(attr(many, "tzone"), "UTC")
    got <- if (is.data.frame(y)) c(one$u, one$v) else c(one)
    expect_identical(got, cells[c(idx)])
  }
})

test_that("move_cells() names what is wrong with its arguments", {
  x <- matrix(1:6, 3)
  cases <- list(
    list(y = 1:6, index = x, msg = "`y` must be a matrix or a data frame"),
    list(y = x, index = 1:6, msg = "`index` must be an index matrix or an index array"),
    list(y = x, index = matrix(1:6, 2), msg = "`index` must have the 3 x 2 shape of `y`, not 2 x 3"),
    list(y = x, index = matrix(c(1:5, 7L), 3), msg = "cell numbers from 1 to 6"),
    list(y = data.frame(a = 1:3, b = letters[1:3]), index = x,
         msg = "columns of `y` must all have one type")
  )
  for (case in cases) {
    expect_error(move_cells(case$y, case$index), case$msg, class = "morvane_error_arg")
  }
})
