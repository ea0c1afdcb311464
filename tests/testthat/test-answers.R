# What a test answers (R/multiplicity.R, R/frozen.R, R/methods_text.R): adjusted
# p-values, statistics the null model keeps fixed, the methods paragraph.

row_categories <- function(m) sum(apply(m, 1, function(r) length(unique(r))))

test_that("a statistic the null model keeps fixed is said to be, at no extra draw", {
  x <- test_matrix()
  withr::local_seed(2)
  expect_warning(
    fixed <- null_test(x, row_categories, nsim = 19, thin = 3, progress = FALSE),
    "Every null value of `row_categories` equals the observed value, so the test cannot tell anything",
    class = "morvane_warning_constant"
  )
  after_fixed <- runif(1)
  expect_true(fixed$constant[["row_categories"]])
  expect_identical(unname(fixed$p), 1)
  expect_match(printed(fixed), "(its p-value of 1 says nothing). Either curvecat keeps this statistic fixed, through what it keeps (every row's and every column's category counts), or the chain reaches from `x` only matrices on which it takes the observed value", fixed = TRUE)
  expect_match(printed(fixed), "An algorithm that keeps less would let it vary: c0cat keeps only the columns' counts, r0cat only the rows'.", fixed = TRUE)
  # The same run with a statistic that varies draws exactly as much.
  withr::local_seed(2)
  varying <- ignore_mixing(null_test(x, agreement, nsim = 19, thin = 3, progress = FALSE))
  expect_identical(runif(1), after_fixed)
  expect_false(varying$constant[["agreement"]])
  expect_no_match(printed(varying), "cannot tell anything", fixed = TRUE)
  # Under c0cat the rows change, and so does the statistic.
  withr::local_seed(2)
  free <- null_test(x, row_categories, nsim = 19, algorithm = "c0cat", progress = FALSE)
  expect_false(free$constant[[1]])
})

test_that("a few null values that all equal the observed one are no evidence of a statistic kept fixed", {
  x <- test_matrix()
  for (nsim in c(1, 18)) {
    said <- character()
    withr::local_seed(2)
    t <- withCallingHandlers(
      null_test(x, row_categories, nsim = nsim, thin = 3, progress = FALSE),
      warning = function(w) {
        said <<- c(said, class(w)[1])
        invokeRestart("muffleWarning")
      }
    )
    expect_identical(t$equal[[1]], t$n_null[[1]])
    expect_false("morvane_warning_constant" %in% said, label = nsim)
    expect_false(t$constant[[1]])
    expect_no_match(printed(t), "cannot tell anything", fixed = TRUE)
  }
})

test_that("a statistic kept by the part of the matrices a chain reaches is said to be", {
  # Two blocks of free cells: rows and columns 4-5 hold a checkerboard that
  # flips; rows and columns 1-3, their diagonal fixed, hold a cycle of three
  # that no swap or trade can turn.
  x <- matrix(0L, 5, 5)
  x[cbind(c(1, 2, 3, 4, 5), c(2, 3, 1, 4, 5))] <- 1L
  fixed <- matrix(TRUE, 5, 5)
  fixed[1:3, 1:3] <- diag(3) == 1
  fixed[4:5, 4:5] <- FALSE
  turned <- x
  turned[1:3, 1:3] <- t(x[1:3, 1:3])
  # The turned cycle has the counts of x and its fixed cells, so the counts
  # alone do not keep the cycle's direction.
  expect_identical(rowSums(turned), rowSums(x))
  expect_identical(colSums(turned), colSums(x))
  expect_identical(turned[fixed], x[fixed])
  direction <- function(m) m[1, 2]
  expect_false(direction(turned) == direction(x))
  for (algorithm in c("curvecat", "swapcat")) {
    withr::local_seed(1)
    expect_warning(
      t <- null_test(x, direction, nsim = 19, algorithm = algorithm, fixed = fixed, progress = FALSE),
      class = "morvane_warning_constant"
    )
    expect_true(t$constant[[1]])
    expect_gt(t$mixing$n_finite[[1]], 0)
    expect_match(printed(t), sprintf(
      "or the chain reaches from `x` only matrices on which it takes the observed value: the matrices that the moves of %s connect to `x` under the restriction (15 cells fixed) can be a small part of those with the same counts over the free cells",
      algorithm
    ), fixed = TRUE)
  }
})

test_that("a chain that never moved warns as frozen, not as a statistic kept fixed", {
  frozen <- matrix(c("a", "b", "b", "c"), 2)
  withr::local_seed(1)
  w <- character()
  withCallingHandlers(
    null_test(frozen, agreement, nsim = 9, progress = FALSE),
    warning = function(c) {
      w <<- c(w, class(c)[1])
      invokeRestart("muffleWarning")
    }
  )
  expect_false("morvane_warning_constant" %in% w)
  expect_true(any(c("morvane_warning_frozen", "morvane_warning_periodic") %in% w))
})

test_that("many statistics get adjusted p-values, Holm's by default, shown smallest first", {
  x <- test_matrix()
  withr::local_seed(4)
  t <- null_test(x, stat_pairs("a", "b"), nsim = 99, algorithm = "c0cat", progress = FALSE)
  expect_identical(t$settings$p_adjust, "holm")
  expect_equal(t$p_adjusted, stats::p.adjust(t$p, "holm"))
  expect_named(t$p_adjusted, names(t$observed))
  df <- as.data.frame(t)
  expect_equal(df$p_adjusted, unname(stats::p.adjust(t$p, "holm")))
  expect_equal(as.data.frame(t, p_adjust = "BH")$p_adjusted, unname(stats::p.adjust(t$p, "BH")))
  expect_identical(attr(df, "p_adjust"), "holm")
  expect_identical(attr(df, "algorithm"), "c0cat")
  expect_identical(attr(df, "nsim"), 99L)
  expect_identical(attr(as.data.frame(t, p_adjust = "none"), "p_adjust"), "none")

  out <- capture.output(print(t, n = 3))
  first <- names(t$p)[order(t$p_adjusted, t$p)[1]]
  rows <- grep("^ *sp[0-9]:sp[0-9]", out, value = TRUE)
  expect_length(rows, 3)
  expect_match(rows[1], first, fixed = TRUE)
  expect_match(paste(out, collapse = " "), "... and 7 more statistics, by adjusted p-value", fixed = TRUE)
  expect_match(printed(t), "by Holm's method, which needs no assumption about how the statistics depend on each other (p_adjust = \"holm\"); with 99 null values the smallest it can give is 0.2, above 0.05: about 399 null values (nsim = 399 or more) would bring it to 0.05.", fixed = TRUE)
  expect_match(printed(summary(t, p_adjust = "bonferroni")), "(p_adjust = \"bonferroni\")", fixed = TRUE)
  withr::local_seed(4)
  by_bh <- null_test(x, stat_pairs("a", "b"), nsim = 99, algorithm = "c0cat",
                     p_adjust = "BH", progress = FALSE)
  expect_equal(by_bh$p_adjusted, stats::p.adjust(t$p, "BH"))
  # The floor: 351 pairs with 999 null values, one-sided.
  fake <- list(p = rep(0.5, 351), n_null = rep(999, 351), equal = rep(0, 351), alternative = "greater")
  expect_equal(morvane:::adjusted_floor(fake, "holm"), 0.351)
  expect_equal(morvane:::adjusted_floor(fake, "BH"), 0.001)
})

test_that("p-values are adjusted over the statistics that can be tested, and the text counts them", {
  skip_if_not_installed("vegan")
  data("dune", package = "vegan", envir = environment())
  dcat <- matrix(as.character(cut(as.matrix(dune), c(-Inf, 0, 3, Inf), labels = c("0", "1-3", "4+"))),
                 20, dimnames = dimnames(dune))
  withr::local_seed(1)
  t <- ignore_mixing(suppressWarnings(
    null_test(dcat, stat_pairs("4+"), nsim = 99, algorithm = "c0cat", progress = FALSE),
    classes = "morvane_warning_constant"
  ))
  # Species pairs that never both hold "4+" in any null matrix keep their count.
  kept <- t$equal == t$n_null
  expect_identical(sum(kept), 182L)
  expect_equal(t$p_adjusted[!kept], stats::p.adjust(t$p[!kept], "holm"))
  expect_true(all(t$p_adjusted[kept] == 1))
  expect_equal(as.data.frame(t, p_adjust = "BH")$p_adjusted[!kept], unname(stats::p.adjust(t$p[!kept], "BH")))
  line <- "the p-values of the 253 of 435 species pairs that can be tested (182 kept their observed value in every null matrix) adjusted"
  expect_match(printed(t), line, fixed = TRUE)
  # 253 two-sided tests at Holm's floor need 2 * 253 / (n + 1) <= 0.05.
  expect_match(printed(t), "the smallest it can give is 1, above 0.05: about 10,119 null values (nsim = 10119 or more)",
               fixed = TRUE)
  expect_match(methods_text(t), "The p-values of the 253 of 435 species pairs that can be tested", fixed = TRUE)

  # A statistic with no value on x has no p-value and is not counted either.
  x <- test_matrix()
  eight <- function(m) c(sapply(c(sp1 = 1, sp2 = 2, sp3 = 3, sp4 = 4, sp5 = 5), function(j) sum(m[, j] == "a", na.rm = TRUE)),
                         six = NA, rows = agreement(m), cols = agreement(t(m)))
  withr::local_seed(2)
  t8 <- suppressWarnings(null_test(x, eight, nsim = 9, algorithm = "r0cat", progress = FALSE))
  tested <- !is.na(t8$p) & t8$equal < t8$n_null
  expect_equal(t8$p_adjusted[tested], stats::p.adjust(t8$p[tested], "holm"))
  expect_match(printed(t8), sprintf("the %d of 8 statistics that can be tested", sum(tested)), fixed = TRUE)
  expect_match(printed(t8), "1 has no p-value) adjusted", fixed = TRUE)
  expect_match(printed(t8), "with 9 null values the smallest", fixed = TRUE)
})

test_that("a p.adjust method that does not exist is refused, naming it", {
  x <- test_matrix()
  msg <- "`p_adjust` must be one of \"holm\", \"hochberg\", \"hommel\", \"bonferroni\", \"BH\", \"BY\", \"fdr\", \"none\", not the character \"holms\"."
  expect_error(null_test(x, agreement, nsim = 9, p_adjust = "holms"), msg, fixed = TRUE,
               class = "morvane_error_arg")
  withr::local_seed(1)
  t <- null_test(x, agreement, nsim = 9, algorithm = "c0cat", progress = FALSE)
  expect_error(print(t, p_adjust = "holms"), msg, fixed = TRUE)
  expect_error(as.data.frame(t, p_adjust = "holms"), msg, fixed = TRUE)
})

test_that("print() says 1 null matrix, names a step by its unit and explains an ESS above nsim", {
  x <- test_matrix()
  withr::local_seed(1)
  one <- suppressWarnings(null_test(x, agreement, nsim = 1, algorithm = "c0cat", progress = FALSE))
  expect_match(printed(one), "c0cat (columns shuffled), 1 independent null matrix", fixed = TRUE)
  withr::local_seed(1)
  t <- ignore_mixing(null_test(x, agreement, nsim = 19, thin = 4, swaps = "vertical",
                               algorithm = "swapcat", progress = FALSE))
  expect_match(printed(t), "a step is one swap attempt)", fixed = TRUE)
  t$mixing$ess[] <- 1233
  t$settings$nsim <- 999L
  expect_match(printed(t), "An effective sample size above the number of null values (1,233 of 999 for `agreement`) means the null values are negatively correlated", fixed = TRUE)
})

test_that("methods_text() describes every algorithm, construction and restriction", {
  x <- test_matrix()
  runs <- list(
    curvecat = list(cite = "Strona et al. 2014", unit = "trades apart on one path through the observed matrix (Besag & Clifford 1989)"),
    swapcat = list(cite = "Miklos & Podani 2004", unit = "swap attempts apart"),
    tswapcat = list(cite = "Gotelli & Entsminger 2003", unit = "retried swaps apart on a forward chain from the observed matrix, after a burn-in of"),
    c0cat = list(cite = "Gotelli 2000", unit = "which keep every column's category counts. Every null matrix was drawn afresh"),
    r0cat = list(cite = "Gotelli 2000", unit = "which keep every row's category counts. Every null matrix was drawn afresh")
  )
  for (algorithm in names(runs)) {
    withr::local_seed(1)
    t <- suppressWarnings(null_test(x, stat_cscore("a"), nsim = 19, thin = 2,
                                    algorithm = algorithm, progress = FALSE))
    # The paragraph is a value: given only when printed.
    expect_silent(res <- methods_text(t))
    expect_true(is.character(res) && length(res) == 1)
    text <- gsub("\\s+", " ", paste(capture.output(print(res)), collapse = " "))
    expect_identical(gsub("\\s+", " ", unclass(res)), text)
    expect_match(text, sprintf("We compared the observed C-score of \"a\" with 19 null matrices drawn by"), fixed = TRUE, info = algorithm)
    expect_match(text, runs[[algorithm]]$cite, fixed = TRUE, info = algorithm)
    expect_match(text, runs[[algorithm]]$unit, fixed = TRUE, info = algorithm)
  }
  # Settings that other constructions and restrictions record; absent or 0 is none.
  s <- t
  s$settings <- modifyList(t$settings, list(
    algorithm = "curvecat", construction = "parallel", sequential = TRUE, thin = 5L,
    early_stop = 10, stopped = c(`C-score` = 40L), fixed_cells = 3L, row_strata = 2L,
    col_strata = 0L
  ))
  text <- gsub("\\s+", " ", paste(capture.output(methods_text(s)), collapse = " "))
  expect_match(text, "Every null matrix kept 3 of the observed matrix's cells where they were and exchanged values between rows only within 2 strata of rows. Each null matrix was reached in 5 trades from a common matrix", fixed = TRUE)
  expect_match(text, "(the parallel construction of Besag & Clifford 1989). Sampling stopped once 10 null values were at least as extreme as the observed one (Besag & Clifford 1991), after 40 null values", fixed = TRUE)
  expect_no_match(text, "columns only", fixed = TRUE)
  # Early stopping asked for but never reached: the text must not say it stopped.
  s$settings$stopped <- c(`C-score` = NA_integer_)
  text <- gsub("\\s+", " ", paste(capture.output(methods_text(s)), collapse = " "))
  expect_match(text, "Sampling would have stopped once 10 null values were at least as extreme as the observed one (Besag & Clifford 1991), which did not happen in the 19 drawn", fixed = TRUE)
  expect_no_match(text, "stopped early", fixed = TRUE)
  withr::local_seed(1)
  many <- null_test(x, stat_pairs("a"), nsim = 19, algorithm = "c0cat", progress = FALSE)
  expect_match(paste(capture.output(methods_text(many)), collapse = " "),
               "adjusted for their number by Holm's method", fixed = TRUE)
  expect_error(methods_text(1), "`test` must be a test made by null_test(), not", fixed = TRUE)
})

test_that("methods_text() states what the run did: its stop, its formula, its weights, its limits", {
  withr::local_seed(1)
  x <- matrix(sample(1:3, 48, TRUE), 6, 8)
  agree <- function(m) sum(m[-1, ] == m[-nrow(m), ])
  text_of <- function(t) gsub("\\s+", " ", unclass(methods_text(t)))
  neighbours <- matrix(0, 6, 6)
  neighbours[cbind(1:5, 2:6)] <- 1
  neighbours <- neighbours + t(neighbours)
  withr::local_seed(2)
  runs <- list(
    stopped = ignore_mixing(null_test(x, agree, nsim = 999, algorithm = "c0cat", early_stop = 3, progress = FALSE)),
    weighted = ignore_mixing(null_test(x, agree, nsim = 19, algorithm = "swapcat", wt_row = neighbours,
                                       swaps = "vertical", progress = FALSE)),
    below = suppressWarnings(null_test(x, agree, nsim = 19, construction = "forward", thin = 1, burnin = 10,
                                       progress = FALSE)),
    tswap = ignore_tswapcat(ignore_mixing(null_test(x, agree, nsim = 19, algorithm = "tswapcat",
                                                    fixed = x == 1 & col(x) < 3, progress = FALSE))),
    greater = null_test(x, agree, nsim = 19, algorithm = "r0cat", alternative = "greater", progress = FALSE)
  )
  wanted <- list(
    stopped = c("with up to 999 null matrices drawn by shuffling", "Sampling stopped once 3 null values",
                sprintf("after %d null values", runs$stopped$settings$nsim),
                "each one-sided p-value was instead h / L, with h = 3",
                "twice the smaller of the two one-sided p-values (count + 1) / (n + 1), and at most 1"),
    weighted = c("exchanging values within columns, the pairs of rows drawn with probabilities proportional to given weights",
                 "With three or more categories and weights, the chain may not reach every matrix with these counts"),
    below = c("The thinning of 1 trade was below the default of"),
    tswap = c("Every null matrix kept 4 of the observed matrix's cells where they were.",
              "With three or more categories and fixed cells", "favour matrices with more checkerboards"),
    greater = c("The one-sided (greater) p-value was (count + 1) / (n + 1), where n is the number of null values")
  )
  for (name in names(runs)) {
    for (w in wanted[[name]]) expect_match(text_of(runs[[name]]), w, fixed = TRUE, label = name)
  }
  # Independent draws reach every matrix with the counts they keep.
  expect_no_match(text_of(runs$greater), "may not reach")
  # The stopped p-value the sentence describes is the one the test reports.
  t <- runs$stopped
  h <- 3
  tail <- if (t$p_less <= t$p_greater) t$null <= t$observed else t$null >= t$observed
  expect_equal(unname(t$p), min(1, 2 * h / which(cumsum(tail) == h)[1]))

  # Each adjustment by its name and its reference.
  withr::local_seed(3)
  many <- null_test(x, function(m) c(rows = agree(m), cols = agree(t(m))), nsim = 19,
                    algorithm = "c0cat", progress = FALSE)
  refs <- c(holm = "Holm's method (Holm 1979)", hochberg = "Hochberg's method (Hochberg 1988)",
            hommel = "Hommel's method (Hommel 1988)", bonferroni = "Bonferroni's method",
            BH = "Benjamini & Hochberg (1995)", fdr = "Benjamini & Hochberg (1995)",
            BY = "Benjamini & Yekutieli (2001)", none = "were not adjusted")
  for (method in names(refs)) {
    many$settings$p_adjust <- method
    expect_match(text_of(many), refs[[method]], fixed = TRUE, label = method)
  }
  # Low effective sample sizes are named for the statistics that had them.
  many$settings$sequential <- TRUE
  many$settings$construction <- "serial"
  many$mixing$ess <- c(rows = 3, cols = 19)
  many$mixing$low <- c(rows = TRUE, cols = FALSE)
  expect_match(text_of(many), "was 3 to 19 of 19; it was too low for a reliable test for `rows` (3)", fixed = TRUE)

  skip_if_not_installed("vegan")
  data("dune", package = "vegan", envir = environment())
  dcat <- matrix(as.character(cut(as.matrix(dune), c(-Inf, 0, 3, Inf), labels = c("0", "1-3", "4+"))),
                 20, dimnames = dimnames(dune))
  withr::local_seed(4)
  pairs <- suppressWarnings(null_test(dcat, stat_pairs("4+"), nsim = 19, algorithm = "c0cat", progress = FALSE))
  expect_match(text_of(pairs), "the observed number of sites (rows) in which both species of a pair hold \"4+\", for each of the 435 species pairs", fixed = TRUE)
})
