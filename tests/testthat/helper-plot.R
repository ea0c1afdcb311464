# Helpers for the tests of the figures.

# A device of the given size in inches, closed at the end of the test.
local_device <- function(width = 7, height = 5, env = parent.frame()) {
  grDevices::pdf(NULL, width = width, height = height)
  withr::defer(grDevices::dev.off(), envir = env)
}

# The pages and the strings a plot writes, from an uncompressed PDF of the
# given size: each string is a `(...) Tj`, or a `[(...) kern (...)] TJ`
# whose pieces are joined.
plot_pdf <- function(draw, width = 7, height = 5) {
  file <- withr::local_tempfile(fileext = ".pdf")
  grDevices::pdf(file, width = width, height = height, compress = FALSE)
  draw()
  grDevices::dev.off()
  # The file's binary parts read as Latin-1, in which every byte is a character.
  pdf <- iconv(readLines(file, warn = FALSE), "latin1", "UTF-8")
  shown <- regmatches(pdf, regexpr("\\(.*\\) Tj$|\\[.*\\] TJ$", pdf, useBytes = TRUE))
  pieces <- regmatches(shown, gregexpr("\\((\\\\.|[^)\\\\])*\\)", shown, useBytes = TRUE))
  text <- vapply(pieces, function(p) paste(substr(p, 2, nchar(p) - 1), collapse = ""), "")
  list(pages = sum(grepl("/Type /Page ", pdf, fixed = TRUE)),
       text = gsub("\\\\([()])", "\\1", text))
}
