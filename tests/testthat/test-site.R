# The README and the documentation site (tools/site.sh) as the source folder has
# them; the built package has neither, so these run only from the source.

source_file <- function(...) test_path("..", "..", ...)

test_that("the site's reference index names every help page, and only those", {
  skip_if_not(file.exists(source_file("_pkgdown.yml")), "not run from the source folder")
  # pkgdown refuses to build a site whose index misses a help page or names one
  # that does not exist.
  yml <- readLines(source_file("_pkgdown.yml"))
  tops <- grep("^[A-Za-z_]+:", yml)
  from <- grep("^reference:", yml)
  to <- c(tops[tops > from], length(yml) + 1)[1] - 1
  listed <- sub("^\\s+-\\s*", "", grep("^\\s+-\\s*[A-Za-z0-9._-]+\\s*$", yml[from:to], value = TRUE))
  listed <- trimws(listed)

  topics <- lapply(list.files(source_file("man"), "\\.Rd$", full.names = TRUE), function(f) {
    rd <- readLines(f)
    if (any(grepl("^\\\\keyword\\{internal\\}", rd))) return(NULL)
    sub("^\\\\(name|alias)\\{(.*)\\}$", "\\2", grep("^\\\\(name|alias)\\{", rd, value = TRUE))
  })
  topics <- Filter(length, topics)
  unlisted <- vapply(Filter(function(t) !any(t %in% listed), topics), `[`, "", 1)
  expect_identical(unlisted, character())
  expect_identical(setdiff(listed, unlist(topics)), character())
})

test_that("the README's links to files of the source lead to files that exist", {
  skip_if_not(file.exists(source_file("README.Rmd")), "not run from the source folder")
  for (readme in c("README.Rmd", "README.md")) {
    text <- paste(readLines(source_file(readme)), collapse = "\n")
    links <- regmatches(text, gregexpr("\\]\\(([^)#]+)\\)", text))[[1]]
    links <- sub("^\\]\\((.*)\\)$", "\\1", links)
    links <- links[!grepl("^[a-z]+:", links)]
    expect_true(".github/CONTRIBUTING.md" %in% links, label = readme)
    expect_identical(links[!file.exists(source_file(links))], character(), label = readme)
  }
})

test_that("README.md is what README.Rmd gives now: its examples run and print what it shows", {
  skip_if_not(identical(Sys.getenv("MORVANE_SLOW_TESTS"), "true"), "slow check")
  skip_if_not(file.exists(source_file("README.Rmd")), "not run from the source folder")
  for (pkg in c("callr", "knitr", "vegan", "future")) skip_if_not_installed(pkg)
  dir <- withr::local_tempdir()
  file.copy(source_file("README.Rmd"), dir)
  knitted <- callr::r(function(dir) {
    setwd(dir)
    knitr::knit("README.Rmd", quiet = TRUE)
    readLines("README.md")
  }, list(dir), libpath = .libPaths())
  # The provenance line names the R it ran on, which may differ.
  ours <- function(lines) {
    gsub("#> Run: morvane .*? the statistic\\.\n", "", paste0(lines, "\n", collapse = ""))
  }
  expect_identical(ours(knitted), ours(readLines(source_file("README.md"))))
})
