# Tests of every pair of columns (R/pairs.R): their table, their line, their figure.

pairs_fixture <- function() {
  withr::local_seed(7)
  x <- matrix(rbinom(30 * 12, 1, 0.4), 30, dimnames = list(NULL, sprintf("sp%02d", 1:12)))
  # Two pairs that always go together, and one that never does.
  x[, "sp02"] <- x[, "sp01"]
  x[, "sp04"] <- 1 - x[, "sp03"]
  x
}

test_that("the table of a pairs test has the two species of every pair as columns of their own", {
  x <- pairs_fixture()
  withr::local_seed(1)
  t <- null_test(x, stat_pairs(1), nsim = 99, algorithm = "c0cat", progress = FALSE)
  df <- as.data.frame(t)
  expect_identical(names(df)[1:4], c("statistic", "species_a", "species_b", "observed"))
  expect_identical(paste(df$species_a, df$species_b, sep = ":"), df$statistic)
  expect_equal(df$observed, unname(t$observed))
  # The columns are named after what x's dimnames call its columns.
  named <- x
  dimnames(named) <- list(site = NULL, taxon = colnames(x))
  withr::local_seed(1)
  df <- as.data.frame(null_test(named, stat_pairs(1), nsim = 19, algorithm = "c0cat", progress = FALSE))
  expect_identical(names(df)[2:3], c("taxon_a", "taxon_b"))
})

test_that("print() and summary() of a pairs test count the pairs and those that differ each way", {
  x <- pairs_fixture()
  withr::local_seed(2)
  t <- null_test(x, stat_pairs(1), nsim = 2999, algorithm = "c0cat", progress = FALSE)
  adjusted <- stats::p.adjust(t$p, "holm")
  above <- sum(adjusted <= 0.05 & t$observed > t$mean)
  below <- sum(adjusted <= 0.05 & t$observed < t$mean)
  expect_gte(above, 1)
  expect_gte(below, 1)
  line <- sprintf("Pairs: 66 pairs of species, 66 of them testable; at 0.05 after the adjustment (p_adjust = \"holm\"), %d aggregated (together more often than in the null): `sp01:sp02`", above)
  expect_match(printed(t), line, fixed = TRUE)
  expect_match(printed(t), sprintf("and %d segregated (less often): `sp03:sp04`", below), fixed = TRUE)
  expect_match(printed(summary(t, n = 2)), line, fixed = TRUE)
})

test_that("the figure of a pairs test is one page, per-pair panels only through `which`", {
  x <- pairs_fixture()
  withr::local_seed(3)
  t <- null_test(x, stat_pairs(1), nsim = 2999, algorithm = "c0cat", progress = FALSE)
  for (size in list(c(7, 5), c(3.5, 3))) {
    shown <- plot_pdf(function() plot(t), size[1], size[2])
    expect_identical(shown$pages, 1L)
    words <- paste(shown$text, collapse = " ")
    expect_match(words, "SES of pairs of 1", fixed = TRUE)
    expect_match(words, "12 species, clustered;? ?dots: [0-9]+ pairs at adjusted p <= 0\\.05")
    # Twelve names fit either page.
    expect_true(all(colnames(x) %in% shown$text))
  }
  panels <- plot_pdf(function() plot(t, which = c("sp01:sp02", "sp03:sp04")))
  expect_identical(panels$pages, 1L)
  expect_true(all(c("sp01:sp02", "sp03:sp04") %in% panels$text))
  # A pair's panel names the category its counts are of.
  expect_true("pairs of 1" %in% panels$text)
  # Too many species to name: the figure says so and names none.
  withr::local_seed(4)
  many <- matrix(rbinom(20 * 150, 1, 0.3), 20, dimnames = list(NULL, sprintf("s%03d", 1:150)))
  t150 <- null_test(many, stat_pairs(1), nsim = 9, algorithm = "c0cat", progress = FALSE)
  shown <- plot_pdf(function() plot(t150), 3.5, 3)
  expect_match(paste(shown$text, collapse = " "), "150 species, clustered, not named", fixed = TRUE)
  expect_false(any(colnames(many) %in% shown$text))
})
