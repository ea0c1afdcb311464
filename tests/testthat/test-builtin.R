# The built-in statistics (R/builtin.R, src/builtin.cpp), against plain R versions.

# Plain R versions, written from the definitions, on the cells as a matrix.
cells <- function(x) {
  m <- if (is.data.frame(x)) as.matrix(x) else x
  if (is.factor(m)) m <- matrix(as.character(m), nrow(m))
  m
}
holds <- function(x, category) {
  m <- cells(x)
  matrix(!is.na(m) & m %in% category, nrow(m))
}
each_pair <- function(n, f) {
  unlist(lapply(seq_len(n - 1), function(j) vapply(seq.int(j + 1, n), function(k) f(j, k), 0)))
}
plain_cscore <- function(x, category) {
  p <- holds(x, category)
  c <- colSums(p)
  mean(each_pair(ncol(p), function(j, k) {
    s <- sum(p[, j] & p[, k])
    (c[j] - s) * (c[k] - s)
  }))
}
plain_checkerboards <- function(x, category) {
  p <- holds(x, category)
  sum(each_pair(ncol(p), function(j, k) {
    any(p[, j]) && any(p[, k]) && !any(p[, j] & p[, k])
  }))
}
plain_pairs <- function(x, a, b = a) {
  pa <- holds(x, a)
  pb <- holds(x, b)
  each_pair(ncol(pa), function(j, k) sum((pa[, j] & pb[, k]) | (pb[, j] & pa[, k])))
}
plain_agreement <- function(x, along) {
  m <- cells(x)
  if (along == "cols") m <- t(m)
  sum(m[, -1] == m[, -ncol(m)], na.rm = TRUE)
}

# One small matrix in every kind of input the package takes, with an NA cell, and
# the categories as each kind holds them.
kinds <- function() {
  chr <- test_matrix()
  num <- matrix(match(chr, c("a", "b", "c")), nrow(chr), dimnames = dimnames(chr))
  list(
    character = list(x = chr, a = "a", b = "c"),
    factor = list(x = structure(factor(chr), dim = dim(chr), dimnames = dimnames(chr)),
                  a = factor("a"), b = "c"),
    integer = list(x = `storage.mode<-`(num, "integer"), a = 1L, b = 3),
    double = list(x = num, a = 1, b = 3L),
    frame = list(x = as.data.frame(chr, stringsAsFactors = TRUE), a = "a", b = "c"),
    logical = list(x = !is.na(num) & num > 1, a = TRUE, b = FALSE),
    binary = list(x = (num > 1) * 1, a = 1, b = 0)
  )
}

test_that("every built-in statistic equals its plain R version on every kind of input", {
  for (kind in names(kinds())) {
    k <- kinds()[[kind]]
    a <- if (is.factor(k$a)) as.character(k$a) else k$a
    expect_equal(stat_cscore(k$a)(k$x), plain_cscore(k$x, a), info = kind)
    expect_equal(stat_checkerboards(k$a)(k$x), plain_checkerboards(k$x, a), info = kind)
    expect_equal(unname(stat_pairs(k$a)(k$x)), plain_pairs(k$x, a), info = kind)
    expect_equal(unname(stat_pairs(k$a, k$b)(k$x)), plain_pairs(k$x, a, k$b), info = kind)
    expect_equal(stat_cooccurrence(k$a, k$b)(k$x), sum(plain_pairs(k$x, a, k$b)), info = kind)
    for (along in c("rows", "cols")) {
      expect_equal(stat_agreement(along)(k$x), plain_agreement(k$x, along), info = kind)
    }
  }
  # On 0/1 and logical matrices the category defaults to presence.
  k <- kinds()
  expect_equal(stat_cscore()(k$binary$x), plain_cscore(k$binary$x, 1))
  expect_equal(stat_cscore()(k$logical$x), plain_cscore(k$logical$x, TRUE))
  expect_named(stat_pairs("a")(k$character$x)[1:2], c("sp1:sp2", "sp1:sp3"))
  skip_if_not_installed("vegan")
  data("dune", package = "vegan", envir = environment())
  expect_equal(stat_cscore()((dune > 0) * 1), vegan::nestedchecker(dune > 0)$C.score)
})

test_that("a set of categories is one category: a cell holds it when it holds any of them", {
  x <- test_matrix()
  set <- c("a", "c")
  expect_equal(stat_cscore(set)(x), plain_cscore(x, set))
  expect_equal(stat_checkerboards(set)(x), plain_checkerboards(x, set))
  expect_equal(unname(stat_pairs(set, "b")(x)), plain_pairs(x, set, "b"))
  expect_equal(stat_cooccurrence(set)(x), sum(plain_pairs(x, set)))
  # Presence as any class of several, on an abundance table.
  num <- matrix(match(x, c("a", "b", "c")), nrow(x))
  expect_equal(stat_cscore(2:3)(num), stat_cscore(TRUE)(!is.na(num) & num > 1))
  labels <- c(builtin_label(stat_cscore(set)), builtin_label(stat_pairs(set, "b")))
  expect_identical(labels, c("C-score of \"a\" or \"c\"", "pairs of (\"a\" or \"c\") and \"b\""))
  expect_error(stat_cscore(c("a", "z"))(x), "`category = \"z\"` is not a category of `x`",
               fixed = TRUE, class = "morvane_error_arg")
  # The C-score of absence is that of presence, until NA cells hold neither.
  full <- (is.na(num) | num > 1) * 1
  expect_equal(stat_cscore(0)(full), stat_cscore(1)(full))
  gappy <- (num > 1) * 1
  expect_false(isTRUE(all.equal(stat_cscore(0)(gappy), stat_cscore(1)(gappy))))
})

test_that("the engine computes a built-in statistic on every null matrix as R would", {
  x <- test_matrix()
  stats <- list(cscore = stat_cscore("a"), pairs = stat_pairs("a", "b"),
                agreement = stat_agreement("cols"), set = stat_pairs(c("a", "c"), "b"))
  for (algorithm in c("curvecat", "swapcat", "tswapcat", "c0cat", "r0cat")) {
    for (name in names(stats)) {
      withr::local_seed(3)
      fast <- null_matrices(x, algorithm, nsim = 7, burnin = 3, thin = 2,
                            swaps = "alternating", statistic = stats[[name]], progress = FALSE)
      after_fast <- runif(1)
      withr::local_seed(3)
      arr <- null_matrices(x, algorithm, nsim = 7, burnin = 3, thin = 2,
                           swaps = "alternating", progress = FALSE)
      after_arr <- runif(1)
      plain <- apply(arr, 3, function(m) unname(stats[[name]](m)))
      expect_equal(unname(fast), plain, info = paste(algorithm, name))
      # The built-in statistic draws nothing: the generator moved exactly as far.
      expect_identical(after_fast, after_arr, info = paste(algorithm, name))
    }
  }
})

test_that("null_test() with a built-in statistic gives the test of the same statistic in R", {
  x <- test_matrix()
  in_r <- function(m) plain_cscore(m, "b")
  withr::local_seed(9)
  fast <- ignore_mixing(null_test(x, stat_cscore("b"), nsim = 49, thin = 3, progress = FALSE))
  withr::local_seed(9)
  slow <- ignore_mixing(null_test(x, in_r, nsim = 49, thin = 3, progress = FALSE))
  expect_equal(unname(fast$null), unname(slow$null))
  expect_equal(unname(fast$p), unname(slow$p))
  frame <- as.data.frame(x, stringsAsFactors = TRUE)
  withr::local_seed(9)
  on_frame <- ignore_mixing(null_test(frame, stat_cscore("b"), nsim = 49, thin = 3, progress = FALSE))
  expect_equal(on_frame$null, fast$null)
})

test_that("a pair statistic's names follow the columns of every matrix it is given", {
  # Its names are kept from one call to the next: a matrix with other columns,
  # or none named, must still get its own.
  s <- stat_pairs(1)
  x <- matrix(c(1, 0, 1, 1, 0, 1), 2, dimnames = list(NULL, c("a", "b", "c")))
  named <- function(m, nm) `colnames<-`(m, nm)
  cases <- list(list(x, c("a:b", "a:c", "b:c")), list(named(x, c("u", "v", "w")), c("u:v", "u:w", "v:w")),
                list(unname(x), c("1:2", "1:3", "2:3")), list(cbind(x, d = 1), c("a:b", "a:c", "a:d", "b:c", "b:d", "c:d")),
                list(x, c("a:b", "a:c", "b:c")))
  for (case in cases) expect_named(s(case[[1]]), case[[2]])
})

test_that("a built-in statistic is named with its categories wherever a test or trace shows it", {
  x <- test_matrix()
  # Two categories tested are two statistics, which must not share a name.
  labels <- list(list(stat_cscore("b"), "C-score of \"b\""), list(stat_cscore("c"), "C-score of \"c\""),
                 list(stat_checkerboards("a"), "checkerboards of \"a\""),
                 list(stat_cooccurrence("a", "c"), "co-occurrence of \"a\" and \"c\""))
  for (case in labels) {
    withr::local_seed(9)
    t <- null_test(x, case[[1]], nsim = 9, algorithm = "c0cat", progress = FALSE)
    expect_named(t$observed, case[[2]])
    expect_match(printed(t), case[[2]], fixed = TRUE)
    expect_match(methods_text(t), sprintf("observed %s with", case[[2]]), fixed = TRUE)
    expect_output(print(case[[1]]), sprintf("<built-in statistic: %s>", case[[2]]), fixed = TRUE)
  }
  withr::local_seed(9)
  pairs <- null_test(x, stat_pairs("a", "c"), nsim = 9, algorithm = "c0cat", progress = FALSE)
  expect_match(printed(pairs), "Statistic: pairs of \"a\" and \"c\", for each of the 10 pairs of columns", fixed = TRUE)
  b <- burnin_trace(x, "curvecat", statistic = stat_cscore("b"), steps = 40, progress = FALSE)
  expect_true("C-score of \"b\"" %in% colnames(b$trace))
})

test_that("presence is TRUE or 1 on a 0/1 or logical matrix, absence FALSE or 0", {
  present <- kinds()$logical$x
  present[is.na(present)] <- FALSE
  coded <- list(logical = present, binary = present * 1, integer = `storage.mode<-`(present * 1, "integer"),
                text = matrix(as.character(present * 1), nrow(present)))
  for (kind in names(coded)) {
    x <- coded[[kind]]
    for (category in list(TRUE, 1, 1L)) {
      expect_identical(stat_cscore(category)(x), plain_cscore(present, TRUE), label = kind)
      expect_identical(unname(stat_pairs(category)(x)), plain_pairs(present, TRUE), label = kind)
    }
    for (category in list(FALSE, 0)) {
      expect_identical(stat_checkerboards(category)(x), plain_checkerboards(!present, TRUE), label = kind)
    }
  }
  # Other categories still hold only where `x` holds them.
  expect_error(stat_cscore(2)(coded$binary), "`category = 2` is not a category of `x`, which holds", fixed = TRUE)
})

test_that("built-in statistics refuse bad input, naming the argument and the value", {
  x <- test_matrix()
  expect_error(stat_cscore("z")(x),
               "`category = \"z\"` is not a category of `x`, which holds \"a\", \"b\", \"c\".",
               fixed = TRUE, class = "morvane_error_arg")
  expect_error(null_test(x, stat_pairs(2), nsim = 9),
               "`a = 2` is not a category of `x`, which holds \"a\", \"b\", \"c\".", fixed = TRUE)
  expect_error(stat_cscore()(x),
               "`category` has no default unless `x` holds only 0/1 or TRUE/FALSE; `x` holds \"a\", \"b\", \"c\". Give one of them, as in `stat_cscore(\"a\")`.",
               fixed = TRUE)
  expect_error(stat_pairs("a")(x[, 1, drop = FALSE]),
               "`stat_pairs()` compares pairs of columns, but `x` has 1 column.", fixed = TRUE)
  empty <- list(
    list(stat_checkerboards(), x[0, ], "`category` has no default, and `x` has no cells, so it holds no category."),
    list(stat_cscore("a"), x[0, ], "`category = \"a\"` is not a category of `x`, which has no cells, so it holds no category."),
    list(stat_pairs(), matrix(NA, 3, 3), "`a` has no default, and `x` holds only NA cells, which hold no category.")
  )
  for (case in empty) {
    expect_error(case[[1]](case[[2]]), case[[3]], fixed = TRUE, class = "morvane_error_arg")
  }
  expect_error(stat_cscore(NA), "`category` must be a category, or a set of different categories taken as one (characters, numbers or TRUE), not", fixed = TRUE)
  expect_error(stat_pairs("a", c("b", "b")), "`b` must be a category, or a set of different categories", fixed = TRUE)
  expect_error(stat_agreement("diagonal"), "`along` must be one of \"rows\", \"cols\"", fixed = TRUE)
  expect_error(null_matrices(x, nsim = 2, output = "index", statistic = stat_cscore("a")),
               "`statistic` is the built-in C-score of \"a\", which reads categories, not the cell numbers of `output = \"index\"`; use `output = \"values\"`.",
               fixed = TRUE)
  expect_error(null_test(x, stat_cscore("a"), nsim = 9, brunin = 2),
               "`statistic` is the built-in C-score of \"a\", which takes no further arguments, but `brunin` given",
               fixed = TRUE)
  # Summed over the pairs, the co-occurrence is a function of the rows' counts.
  n_a <- rowSums(holds(x, "a"))
  n_c <- rowSums(holds(x, "c"))
  expect_equal(stat_cooccurrence("a", "c")(x), sum(n_a * n_c))
  expect_equal(stat_cooccurrence("a")(x), sum(n_a * (n_a - 1) / 2))
  for (algorithm in c("curvecat", "swapcat", "tswapcat", "r0cat")) {
    expect_error(null_test(x, stat_cooccurrence("a"), nsim = 9, algorithm = algorithm),
                 sprintf("`stat_cooccurrence()` with `algorithm = \"%s\"` cannot vary: summed over the pairs of columns, the co-occurrence of a row is a function of its category counts, which %s keeps. Use `algorithm = \"c0cat\"`, or `stat_pairs()` to test every pair.", algorithm, algorithm),
                 fixed = TRUE, class = "morvane_error_arg")
  }
  expect_error(null_matrices(x, nsim = 2, statistic = stat_cooccurrence("a")),
               "`stat_cooccurrence()` with `algorithm = \"curvecat\"` cannot vary", fixed = TRUE)
  expect_output(print(stat_pairs("a", "b")), "<built-in statistic: pairs of \"a\" and \"b\">", fixed = TRUE)
})
