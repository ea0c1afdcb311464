# Helpers for the tests of the figures.

# A device of the given size in inches, closed at the end of the test.
local_device <- function(width = 7, height = 5, env = parent.frame()) {
  grDevices::pdf(NULL, width = width, height = height)
  withr::defer(grDevices::dev.off(), envir = env)
}
