# The common road of the exported functions (run.R): calls that cannot change
# anything, and weights, which the functions check and hand to the routine as given.
#
# Calls that cannot change anything draw nothing. The routine then hands back its
# converted input itself, in the index form too ("input"), or, where it ran and found
# nothing to do, a fresh copy of the values and the identity index ("fresh"); the
# exported function returns x in its own kind and the identity index with the
# dimnames of x, and so does every sample of null_matrices().

test_that("calls with nothing to do draw nothing, through the routine and the function", {
  frame <- data.frame(a = c("x", "y"), b = c("y", "x"), row.names = c("r", "s"))
  one_row <- matrix(c("a", "b", "c"), 1, dimnames = list("only", c("u", "v", "w")))
  one_col <- matrix(c("a", "b", "a"), 3, dimnames = list(c("r", "s", "t"), "only"))
  no_rows <- matrix(character(), 0, 3)
  no_cols <- matrix(character(), 2, 0, dimnames = list(c("a", "b"), NULL))
  w3 <- matrix(1, 3, 3)
  case <- function(algorithm, x, n_iter, routine, swaps = "vertical", wt_row = NULL,
                   api = TRUE) {
    list(algorithm = algorithm, x = x, n_iter = n_iter, routine = routine, swaps = swaps,
         wt_row = wt_row, api = api)
  }
  cases <- list(
    # No iterations.
    case("c0cat", frame, 0, "input"), case("r0cat", frame, 0, "input"),
    case("r0cat", frame, -3, "input", api = FALSE),
    case("curvecat", frame, 0, "input"), case("swapcat", frame, 0, "input"),
    case("tswapcat", frame, 0, "input"),
    # No cells.
    case("c0cat", no_rows, 1, "input"), case("c0cat", no_cols, 1, "input"),
    case("r0cat", no_cols, 1, "input"),
    # No pair of lines to draw.
    case("curvecat", one_row, 10, "input"), case("swapcat", one_row, 10, "input"),
    case("tswapcat", one_row, 10, "input"), case("swapcat", one_col, 10, "input"),
    case("tswapcat", one_col, 10, "input"),
    # A single line along the shuffled dimension, and column trades on one column.
    case("c0cat", one_row, 1, "fresh"), case("r0cat", one_col, 1, "fresh"),
    case("curvecat", one_col, 5, "fresh", "horizontal", w3),
    case("curvecat", one_col, 5, "fresh", "alternating", w3)
  )
  for (cs in cases) {
    x <- cs$x
    label <- paste(cs$algorithm, cs$swaps, "on", paste(dim(x), collapse = " x "), "with",
                   cs$n_iter)
    pair <- api_algorithms[[cs$algorithm]]$pair
    # The functions warn about weights that the mode does not use.
    wt_row <- if (cs$swaps != "horizontal") cs$wt_row
    codes <- structure(independent_codes(x), dimnames = dimnames(x), note = "kept")
    identity <- array(seq_along(codes), dim(codes))
    withr::local_seed(17)
    seed <- .Random.seed

    values <- call_native(cs$algorithm, codes, cs$n_iter, cs$swaps, "values", cs$wt_row)
    index <- call_native(cs$algorithm, codes, cs$n_iter, cs$swaps, "index", cs$wt_row)
    if (cs$routine == "input") {
      expect_identical(values, codes, label = label)
      expect_identical(index, codes, label = label)
      # The early return comes before the swaps word and the weights are looked at.
      if (pair) {
        expect_identical(call_native(cs$algorithm, codes, cs$n_iter, "bogus", "index", "w", -1),
                         codes, label = label)
      }
    } else {
      expect_identical(values, array(as.vector(codes), dim(codes)), label = label)
      expect_identical(index, identity, label = label)
    }

    if (cs$api) {
      fun <- api_algorithms[[cs$algorithm]]$fun
      args <- list(x, n_iter = cs$n_iter)
      if (pair) args <- c(args, list(swaps = cs$swaps, wt_row = wt_row))
      expect_identical(do.call(fun, args), x, label = label)
      expect_identical(do.call(fun, c(args, output = "index")),
                       structure(identity, dimnames = dimnames(x)), label = label)
    }

    # The matrix itself admits nothing: every sample of a chain is x.
    if (cs$n_iter > 0) {
      for (output in c("values", "index")) {
        sample <- function() {
          null_matrices(x, 3, cs$algorithm, burnin = 5, thin = 2, swaps = cs$swaps,
                        wt_row = wt_row, output = output, progress = FALSE)
        }
        # A chain that stands still says so.
        if (pair) {
          expect_warning(got <- sample(), class = "morvane_warning_frozen")
        } else {
          got <- sample()
        }
        want <- if (output == "values") cell_values(x) else as.vector(identity)
        expect_identical(cell_values(got), rep(want, 3), label = label)
      }
    }
    expect_identical(.Random.seed, seed, label = label)
  }
  # A double matrix is converted first, so the early return hands back the integer copy.
  expect_identical(call_native("swapcat", matrix(c(1, 2, 3, 4), 2), 0L), matrix(1:4, 2))
})

test_that("weights decide which pairs of lines exchange values", {
  # Only rows 2 and 3 may exchange values: rows 1 and 4 keep their cells, which
  # without the weights would move.
  x <- matrix(rep(c(1L, 2L, 1L, 2L, 2L, 1L, 2L, 1L), length.out = 20), 4) # rows 1 2 1 2 1 and 2 1 2 1 2 in turn
  w <- matrix(0, 4, 4)
  w[2, 3] <- 1
  w[3, 2] <- -7 # below the diagonal: never read
  home <- matrix(1:20, 4)
  for (fun in list(curvecat, swapcat, tswapcat)) {
    withr::local_seed(19)
    idx <- fun(x, n_iter = 51, swaps = "vertical", wt_row = w, output = "index")
    expect_identical(idx[c(1, 4), ], home[c(1, 4), ])
    expect_identical(sort(idx[2:3, ]), sort(home[2:3, ]))
    withr::local_seed(19)
    free <- fun(x, n_iter = 51, swaps = "vertical", output = "index")
    expect_false(identical(free[c(1, 4), ], home[c(1, 4), ]))
  }
})

test_that("weighted runs are exactly the routine's for the same seed", {
  x <- api_inputs()$factor
  codes <- independent_codes(x)
  wr <- outer(1:4, 1:4, "+") * 1.5
  wc <- matrix(c(0L, 3L, 1L, 0L, 2L), 5, 5) # integer weights, some zero
  for (name in c("curvecat", "swapcat", "tswapcat")) {
    for (swaps in c("vertical", "horizontal", "alternating")) {
      use_row <- if (swaps != "horizontal") wr
      use_col <- if (swaps != "vertical") wc
      withr::local_seed(23)
      got <- api_algorithms[[name]]$fun(x, n_iter = 30, swaps = swaps, output = "index",
                                        wt_row = use_row, wt_col = use_col)
      withr::local_seed(23)
      want <- call_native(name, codes, 30, swaps, "index", use_row, use_col)
      expect_identical(unname(got), want, label = paste(name, swaps))
    }
  }
})
