# Restricted null models: fixed cells and strata. Expected results come from the
# models in helper-models.R and R's own runif() stream; the invariants (fixed
# cells in place, every line's counts within each stratum, index form matching
# the values) are checked on real data.

restriction_fixture <- function() {
  withr::with_seed(9, {
    x <- matrix(sample(c("a", "b", "c"), 42, TRUE), 7)
    fixed <- matrix(runif(42) < 0.2, 7)
  })
  list(x = x, fixed = fixed, row_strata = c(1, 1, 1, 2, 2, 3, 3),
       col_strata = c("u", "u", "v", "v", "v", "u"))
}

test_that("restricted c0cat and r0cat shuffle the free cells of each line within strata", {
  f <- restriction_fixture()
  for (a in c("c0cat", "r0cat")) {
    by <- if (a == "c0cat") 2 else 1
    strata <- if (a == "c0cat") f$row_strata else as.integer(factor(f$col_strata))
    args <- list(f$x, fixed = f$fixed)
    args[[if (a == "c0cat") "row_strata" else "col_strata"]] <- strata
    withr::local_seed(3)
    want <- model_restricted_shuffle(dim(f$x), by, f$fixed, strata)
    withr::local_seed(3)
    got <- do.call(a, c(args, output = "index"))
    expect_identical(got, want, label = a)
    # Each group of k free cells takes k - 1 uniforms.
    free <- !f$fixed
    groups <- if (by == 2) table(col(f$x)[free], strata[row(f$x)[free]]) else
      table(row(f$x)[free], strata[col(f$x)[free]])
    expect_true(advanced_by(3, sum(pmax(groups - 1, 0))), label = a)
    withr::local_seed(3)
    expect_identical(do.call(a, args), take(f$x, want), label = a)
  }
})

test_that("restricted swaps and trades follow their draws", {
  f <- restriction_fixture()
  rs <- f$row_strata
  cs <- as.integer(factor(f$col_strata))
  for (swaps in c("vertical", "horizontal", "alternating")) {
    for (a in c("swapcat", "tswapcat", "curvecat")) {
      label <- paste(a, swaps)
      withr::local_seed(5)
      want <- switch(a,
        curvecat = model_restricted_curvecat(f$x, 7, swaps, f$fixed, rs, cs),
        model_restricted_swap(f$x, 7, swaps, f$fixed, rs, cs,
                              budget = if (a == "tswapcat") length(f$x) else 1)
      )
      state <- .Random.seed
      fun <- get(a)
      withr::local_seed(5)
      got <- fun(f$x, 7, swaps = swaps, output = "index", fixed = f$fixed,
                 row_strata = f$row_strata, col_strata = f$col_strata)
      expect_identical(got, want$index, label = label)
      expect_identical(.Random.seed, state, label = label)
      withr::local_seed(5)
      expect_identical(fun(f$x, 7, swaps = swaps, fixed = f$fixed, row_strata = f$row_strata,
                           col_strata = f$col_strata), want$values, label = label)
    }
  }
  # With row weights: the stratum by its pairs' total weight, the pair by its own.
  W <- matrix(0, 7, 7)
  W[upper.tri(W)] <- c(3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4, 6)
  for (budget in c(1, length(f$x))) {
    withr::local_seed(12)
    want <- model_restricted_swap(f$x, 9, "vertical", f$fixed, rs, cs, budget, wt_row = W)
    fun <- if (budget == 1) swapcat else tswapcat
    withr::local_seed(12)
    expect_identical(fun(f$x, 9, output = "index", wt_row = W + t(W), fixed = f$fixed,
                         row_strata = f$row_strata, col_strata = f$col_strata), want$index)
  }
  # Fixed cells alone add no draw: swapcat spends its 4 uniforms per attempt.
  withr::local_seed(6)
  swapcat(f$x, 50, fixed = f$fixed)
  expect_true(advanced_by(6, 200))
})

test_that("restricted chains keep fixed cells and every line's counts within strata", {
  skip_if_not_installed("vegan")
  data("dune", package = "vegan", envir = environment())
  x <- as.matrix(dune)
  fixed <- x == 0 & col(x) %% 3 == 0
  rs <- rep(1:4, length.out = nrow(x))
  cs <- rep(c("p", "q"), length.out = ncol(x))
  for (a in c("curvecat", "swapcat", "tswapcat", "c0cat", "r0cat")) {
    for (swaps in if (is_seq <- a %in% c("curvecat", "swapcat", "tswapcat"))
      c("vertical", "horizontal", "alternating") else "vertical") {
      label <- paste(a, swaps)
      args <- list(x, 3, a, burnin = 500, thin = 100, fixed = fixed,
                   row_strata = if (a != "r0cat") rs, col_strata = if (a != "c0cat") cs)
      if (is_seq) args$swaps <- swaps
      withr::local_seed(1)
      v <- do.call(null_matrices, args)
      withr::local_seed(1)
      i <- do.call(null_matrices, c(args, output = "index"))
      for (k in 1:3) {
        expect_identical(v[, , k][fixed], x[fixed], label = label)
        expect_identical(matrix(x[i[, , k]], nrow(x), dimnames = dimnames(x)), v[, , k],
                         label = label)
        if (a != "r0cat") {
          expect_identical(stratum_counts(v[, , k], 2, rs, fixed),
                           stratum_counts(x, 2, rs, fixed), label = label)
        }
        if (a != "c0cat") {
          expect_identical(stratum_counts(v[, , k], 1, cs, fixed),
                           stratum_counts(x, 1, cs, fixed), label = label)
        }
      }
      expect_false(all(v[, , 3] == x), label = label)
    }
  }
})

test_that("a restriction that restricts nothing runs as the unrestricted algorithm", {
  f <- restriction_fixture()
  none <- matrix(FALSE, nrow(f$x), ncol(f$x))
  for (a in c("curvecat", "swapcat", "tswapcat", "c0cat", "r0cat")) {
    fun <- get(a)
    withr::local_seed(8)
    plain <- fun(f$x, output = "index")
    withr::local_seed(8)
    expect_identical(fun(f$x, output = "index", fixed = none, row_strata = rep(1, 7),
                         col_strata = if (a != "c0cat") rep("k", 6)),
                     plain, label = a)
  }
})

test_that("bad restrictions are refused with the argument, the form and the value", {
  f <- restriction_fixture()
  cases <- list(
    list(list(fixed = 1 * f$fixed),
         "`fixed` must be NULL or a logical 7 x 6 matrix (TRUE for the cells of `x` that never move), not a 7 x 6 double matrix."),
    list(list(fixed = f$fixed[-1, ]),
         "`fixed` must be a logical 7 x 6 matrix, of the shape of `x`, not a 6 x 6 matrix."),
    list(list(fixed = replace(f$fixed, 9, NA)),
         "`fixed` must hold TRUE or FALSE in every cell, but `fixed[2, 2]` is NA."),
    list(list(row_strata = 1:6),
         "`row_strata` must have one stratum for each row of `x` (7), not 6."),
    list(list(col_strata = c("u", NA, "v", "v", "u", "u")),
         "`col_strata` must name a stratum for every column, but element 2 is NA."),
    list(list(row_strata = as.list(f$row_strata)),
         "`row_strata` must be NULL or a factor or vector with one stratum for each row of `x` (7), not an object of type list.")
  )
  for (case in cases) {
    for (fun in list(curvecat, function(...) null_matrices(..., nsim = 2))) {
      expect_error(do.call(fun, c(list(f$x), case[[1]])), case[[2]], fixed = TRUE,
                   class = "morvane_error_arg")
    }
  }
})

test_that("lonely strata, unused strata and restrictions that free nothing are said", {
  f <- restriction_fixture()
  expect_warning(
    swapcat(f$x, 10, row_strata = c(1, 1, 1, 2, 2, 2, 3)),
    "`row_strata` has a stratum of a single row (\"3\")", fixed = TRUE,
    class = "morvane_warning_stratum"
  )
  # Each shuffle stays within its own lines, so the strata of those lines mean nothing.
  unused <- list(
    list(quote(c0cat(f$x, col_strata = f$col_strata)),
         "`col_strata` is not used by c0cat, which shuffles within each column and moves nothing between columns"),
    list(quote(r0cat(f$x, row_strata = f$row_strata)),
         "`row_strata` is not used by r0cat, which shuffles within each row and moves nothing between rows")
  )
  for (case in unused) {
    expect_warning(eval(case[[1]]), case[[2]], fixed = TRUE, class = "morvane_warning_unused")
  }
  all_fixed <- matrix(TRUE, nrow(f$x), ncol(f$x))
  for (a in c("c0cat", "curvecat", "swapcat")) {
    expect_warning(
      y <- null_matrices(f$x, 2, a, burnin = 5, thin = 5, fixed = all_fixed),
      sprintf("The restriction (42 cells fixed) leaves no cell of `x` that %s could move", a),
      fixed = TRUE, class = "morvane_warning_frozen"
    )
    expect_identical(y[, , 2], f$x)
  }
  # A chain that could move but never does names the restriction it ran under.
  no_swap <- matrix(c(1L, 2L, 3L, 1L, 2L, 3L, 1L, 2L, 3L, 1L, 2L, 3L), 3, byrow = TRUE)
  expect_warning(
    null_matrices(no_swap, 2, "swapcat", burnin = 10, thin = 10, fixed = no_swap == 1 & col(no_swap) == 1),
    "admits no move of swapcat under the restriction (1 cell fixed)", fixed = TRUE,
    class = "morvane_warning_frozen"
  )
  # Each stratum a single line: nothing can move either.
  expect_warning(expect_warning(r0cat(f$x, col_strata = 1:6), class = "morvane_warning_stratum"),
                 "leaves no cell", class = "morvane_warning_frozen")
})

test_that("the test says what it kept fixed and which strata it kept", {
  f <- restriction_fixture()
  stat <- function(m) sum(m[-1, ] == m[-nrow(m), ])
  withr::local_seed(2)
  # Under these strata the statistic may not vary at all, which is said apart.
  t <- suppressWarnings(ignore_mixing(null_test(f$x, stat, nsim = 19, algorithm = "curvecat",
                                                fixed = f$fixed, row_strata = f$row_strata,
                                                progress = FALSE)),
                        classes = "morvane_warning_constant")
  n_fixed <- sum(f$fixed)
  expect_identical(t$settings[c("fixed_cells", "row_strata", "col_strata")],
                   list(fixed_cells = n_fixed, row_strata = 3L, col_strata = 0L))
  expect_match(printed(t), sprintf("%d cells fixed; rows within 3 strata", n_fixed), fixed = TRUE)
  withr::local_seed(2)
  t0 <- ignore_mixing(null_test(f$x, stat, nsim = 19, algorithm = "c0cat", progress = FALSE))
  expect_identical(t0$settings[c("fixed_cells", "row_strata", "col_strata")],
                   list(fixed_cells = 0L, row_strata = 0L, col_strata = 0L))
  expect_no_match(printed(t0), "fixed")
  skip_if_not_installed("ade4")
  data("aravo", package = "ade4", envir = environment())
  b <- burnin_trace(as.matrix(aravo$spe), "curvecat", steps = 200, col_strata = rep(1:2, 41),
                    progress = FALSE)
  expect_identical(b$settings[c("fixed_cells", "row_strata", "col_strata")],
                   list(fixed_cells = 0L, row_strata = 0L, col_strata = 2L))
})

test_that("a restriction or weights with names are matched to the lines of `x` by name", {
  withr::local_seed(1)
  x <- matrix(sample(1:3, 40, TRUE), 8, 5, dimnames = list(paste0("r", 1:8), paste0("c", 1:5)))
  flip <- 8:1
  fx <- matrix(FALSE, 8, 5, dimnames = dimnames(x))
  fx["r8", 1] <- fx["r2", 3] <- TRUE
  strata <- setNames(c(1, 1, 2, 2, 1, 2, 1, 2), rownames(x))
  w <- matrix(runif(64), 8, 8, dimnames = list(rownames(x), rownames(x)))
  w <- w + t(w)
  # The same run, draw for draw, whatever order the names come in.
  same <- function(a, ...) {
    args <- list(...)
    flipped <- lapply(args, function(v) if (is.matrix(v) && nrow(v) == 8) v[flip, , drop = FALSE] else v[flip])
    if (!is.null(args$wt_row)) flipped$wt_row <- args$wt_row[flip, flip]
    withr::local_seed(2)
    want <- do.call(null_matrices, c(list(x, 30, a, burnin = 3, thin = 2, progress = FALSE), args))
    withr::local_seed(2)
    got <- do.call(null_matrices, c(list(x, 30, a, burnin = 3, thin = 2, progress = FALSE), flipped))
    expect_identical(got, want, label = a)
    want
  }
  ignore_mixing({
    y <- same("c0cat", fixed = fx)
    expect_true(all(y["r8", 1, ] == x["r8", 1]) && all(y["r2", 3, ] == x["r2", 3]))
    same("curvecat", row_strata = strata)
    same("swapcat", fixed = fx, row_strata = strata, wt_row = w)
  })
  expect_identical(same("curvecat", wt_row = w)[, , 30], {
    withr::local_seed(2)
    ignore_mixing(null_matrices(x, 30, "curvecat", burnin = 3, thin = 2, wt_row = unname(w), progress = FALSE))[, , 30]
  })
  # Through vegan's null models as well, when the community matrix has names.
  skip_if_not_installed("vegan")
  cs <- commsim_cat("c0cat", fixed = fx[flip, ])
  withr::local_seed(3)
  sims <- cs$fun(x, n = 20, nr = 8, nc = 5)
  expect_true(all(sims[8, 1, ] == x["r8", 1]))

  cases <- list(
    list(list(fixed = `rownames<-`(fx, paste0("s", 1:8))),
         "The row names of `fixed` are not those of the rows of `x` (without \"r1\", \"r2\", \"r3\", \"r4\", \"r5\" and 3 more; with \"s1\""),
    list(list(col_strata = setNames(1:5, c("c1", "c2", "c3", "c4", "c9"))),
         "The column names of `col_strata` are not those of the columns of `x` (without \"c5\"; with \"c9\")")
  )
  for (case in cases) {
    expect_error(do.call(null_matrices, c(list(x, 2, "curvecat"), case[[1]])), case[[2]], fixed = TRUE,
                 class = "morvane_error_arg")
  }
})

test_that("weights that leave a stratum no pair of positive weight never move its lines", {
  withr::local_seed(1)
  x <- matrix(sample(1:3, 48, TRUE), 6, 8)
  across <- matrix(0, 6, 6)
  across[1:3, 4:6] <- 1
  across <- across + t(across)
  strata <- c(1, 1, 1, 2, 2, 2)
  one_pair <- across
  one_pair[1, 2] <- one_pair[2, 1] <- 1
  for (a in c("swapcat", "curvecat", "tswapcat")) {
    expect_warning(
      y <- null_matrices(x, 30, a, wt_row = across, row_strata = strata, thin = 5, burnin = 5,
                         progress = FALSE),
      "with weights that give no pair of lines within a stratum a weight above 0, leaves no cell",
      fixed = TRUE, class = "morvane_warning_frozen"
    )
    expect_true(all(y == as.vector(x)), label = a)
    # Only the first stratum has a pair to draw: the second stays as it is.
    y <- ignore_mixing(null_matrices(x, 30, a, wt_row = one_pair, row_strata = strata, thin = 5,
                                     burnin = 5, progress = FALSE))
    expect_true(all(y[4:6, , ] == as.vector(x[4:6, ])), label = a)
    expect_false(all(y[1:3, , ] == as.vector(x[1:3, ])), label = a)
  }
})

test_that("a null model that cannot move x gives no test, and every reading of it says so", {
  withr::local_seed(1)
  x <- matrix(sample(1:3, 48, TRUE), 6, 8)
  agree <- function(m) sum(m[-1, ] == m[-nrow(m), ])
  runs <- list(
    lonely_strata = function() null_test(x, agree, nsim = 99, thin = 5, row_strata = 1:6, progress = FALSE),
    all_fixed = function() null_test(x, agree, nsim = 99, algorithm = "c0cat",
                                     fixed = matrix(TRUE, 6, 8), progress = FALSE)
  )
  said <- "no test: the null model cannot move x"
  for (name in names(runs)) {
    warned <- character()
    t <- withCallingHandlers(runs[[name]](), warning = function(w) {
      warned <<- c(warned, class(w)[1])
      invokeRestart("muffleWarning")
    })
    expect_true("morvane_warning_frozen" %in% warned, label = name)
    # The constant-statistic note would blame the algorithm and offer another.
    expect_false("morvane_warning_constant" %in% warned, label = name)
    expect_false(grepl("r0cat", printed(t)), label = name)
    # The mark travels with the result, as a saved test has nothing else.
    expect_true(readRDS(local({ f <- tempfile(); saveRDS(t, f); f }))$frozen, label = name)
    expect_match(printed(t), said, fixed = TRUE, label = name)
    expect_match(paste(capture.output(summary(t)), collapse = " "), said, fixed = TRUE, label = name)
    expect_match(methods_text(t), said, fixed = TRUE, label = name)
    expect_false(grepl("null matrices drawn", methods_text(t)), label = name)
    expect_identical(morvane:::panel_caption(t, 1), said, label = name)
  }
  t <- ignore_mixing(null_test(x, agree, nsim = 19, thin = 5, row_strata = rep(1:2, 3), progress = FALSE))
  expect_false(t$frozen)
  expect_false(grepl(said, printed(t), fixed = TRUE))
})
