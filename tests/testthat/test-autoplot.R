# autoplot() of a test and of a burn-in trace: what the layers of the ggplot
# hold.

geoms <- function(p) vapply(p$layers, function(l) class(l$geom)[1], "")

test_that("the null distributions are histograms of the test's null values, the tail shaded", {
  skip_if_not_installed("ggplot2")
  x <- test_matrix()
  two <- function(m) c(rows = agreement(m), cols = agreement(t(m)))
  withr::local_seed(1)
  t <- null_test(x, two, nsim = 99, algorithm = "c0cat", alternative = "greater", progress = FALSE)
  p <- ggplot2::autoplot(t)
  expect_s3_class(p, "ggplot")
  expect_identical(geoms(p), c("GeomBar", "GeomBar", "GeomVline", "GeomVline"))
  expect_s3_class(p$facet, "FacetWrap")
  expect_identical(names(p$facet$params$facets), "statistic")
  expect_identical(p$facet$params$free, list(x = TRUE, y = TRUE))
  built <- ggplot2::ggplot_build(p)
  for (i in 1:2) {
    name <- names(t$observed)[i]
    v <- t$null[i, ]
    # Each statistic's bars are its own null values, the shaded ones those at
    # least as large as the observed one: the share that is its p-value.
    expect_identical(p$data$value[p$data$statistic == name], v)
    expect_identical(sum(p$data$tail[p$data$statistic == name]), as.integer(t$above[i] + t$equal[i]))
    expect_identical(unique(p$layers[[i]]$data(p$data)$statistic), factor(name, levels = names(t$observed)))
    expect_equal(sum(built$data[[i]]$count), length(v))
  }
  expect_identical(p$layers[[4]]$data$observed, unname(t$observed))
  expect_identical(p$layers[[3]]$data$q, as.vector(t$quantiles[, "95%"]))
  expect_match(p$labels$subtitle, "one-sided (greater)", fixed = TRUE)
  # One statistic has the p-value of its panel in the subtitle.
  one <- ggplot2::autoplot(t, which = "cols")
  expect_identical(geoms(one), c("GeomBar", "GeomVline", "GeomVline"))
  expect_identical(one$labels$subtitle, morvane:::panel_caption(t, 2))
})

test_that("the trace has the null values in the order drawn, a line per chain", {
  skip_if_not_installed("ggplot2")
  x <- test_matrix()
  withr::local_seed(2)
  fwd <- ignore_mixing(null_test(x, agreement, nsim = 40, construction = "forward", chains = 2,
                                 burnin = 30, thin = 3, progress = FALSE))
  p <- ggplot2::autoplot(fwd, type = "trace")
  expect_true(all(c("GeomRect", "GeomLine", "GeomHline") %in% geoms(p)))
  expect_identical(p$data$value, unname(fwd$null[1, ]))
  expect_identical(p$data$step, 30 + 3 * c(1:20, 1:20))
  expect_identical(as.integer(p$data$chain), rep(1:2, each = 20))
  expect_identical(names(p$facet$params$facets), "statistic")
  expect_identical(nrow(unique(ggplot2::layer_data(p, 2)["colour"])), 2L)
  withr::local_seed(3)
  serial <- ignore_mixing(null_test(x, agreement, nsim = 30, thin = 2, progress = FALSE))
  p <- ggplot2::autoplot(serial, type = "trace")
  # The serial path runs through x at step 0, where the observed value is marked.
  expect_true(all(c("GeomVline", "GeomPoint") %in% geoms(p)))
  expect_identical(p$data$step, morvane:::trace_steps(serial$settings))
  expect_true(any(p$data$step < 0) && any(p$data$step > 0))
})

test_that("a pairs test is a matrix of the pairs' SES; type and which pick other figures", {
  skip_if_not_installed("ggplot2")
  x <- test_matrix()
  withr::local_seed(4)
  t <- null_test(x, stat_pairs("a"), nsim = 49, algorithm = "c0cat", p_adjust = "none",
                 progress = FALSE)
  p <- ggplot2::autoplot(t)
  expect_identical(geoms(p), c("GeomTile", "GeomPoint"))
  # A tile per pair, its two species those of the pair, its fill the SES.
  tiles <- p$data
  pairs <- tidy(t)
  key <- function(u, v) paste(pmin(u, v), pmax(u, v))
  expect_identical(key(as.character(tiles$a), as.character(tiles$b)),
                   key(pairs$species_a, pairs$species_b))
  finite <- pairs$ses[is.finite(pairs$ses)]
  expect_equal(tiles$ses, pmin(pmax(pairs$ses, -max(abs(finite))), max(abs(finite))))
  expect_identical(sum(tiles$marked), sum(pairs$p.adjusted <= 0.05))
  expect_identical(p$scales$get_scales("fill")$limits, c(-1, 1) * max(abs(finite)))
  expect_identical(geoms(ggplot2::autoplot(t, which = 1:2))[1:2], c("GeomBar", "GeomBar"))
  expect_identical(geoms(ggplot2::autoplot(t, type = "null"))[1], "GeomBar")
  withr::local_seed(5)
  plain <- null_test(x, agreement, nsim = 19, algorithm = "c0cat", progress = FALSE)
  expect_error(ggplot2::autoplot(plain, type = "pairs"), "stat_pairs()", fixed = TRUE,
               class = "morvane_error_arg")
  expect_error(ggplot2::autoplot(plain, type = "density"), class = "morvane_error_arg")
  expect_error(ggplot2::autoplot(plain, which = "none"), class = "morvane_error_arg")
})

test_that("a burn-in trace has a facet per curve with its level, band and levelling step", {
  skip_if_not_installed("ggplot2")
  withr::local_seed(6)
  b <- burnin_trace(test_matrix(), "swapcat", steps = 400, by = 20, statistic = agreement,
                    progress = FALSE)
  p <- ggplot2::autoplot(b)
  expect_true(all(c("GeomRect", "GeomHline", "GeomLine", "GeomPoint") %in% geoms(p)))
  expect_identical(names(p$facet$params$facets), "curve")
  expect_identical(levels(p$data$curve), c("changed", "agreement"))
  expect_identical(p$data$value, tidy(b)$value)
  hline <- p$layers[[which(geoms(p) == "GeomHline")]]$data
  expect_identical(hline$level[!is.na(hline$level)], unname(b$level[!is.na(b$level)]))
  vline <- p$layers[[which(geoms(p) == "GeomVline")]]$data
  expect_identical(vline$settled, unname(b$settled[!is.na(b$settled) & b$settled > 0]))
  expect_s3_class(ggplot2::ggplot_build(p), "ggplot_built")
})
