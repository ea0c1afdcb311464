# The package as users install it (tools/install.sh, which the full test run and
# tools/setup.sh use): the vignette the README and the help point to is there.

test_that("the vignette is installed with the package", {
  skip_if_not(identical(Sys.getenv("MORVANE_BUILT"), "true"), "the package was installed from the folder")
  found <- utils::vignette(package = "morvane")$results
  expect_true("null-model-analysis" %in% found[, "Item"])
  expect_true(file.exists(system.file("doc", "null-model-analysis.html", package = "morvane")))
})
