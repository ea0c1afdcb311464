# Fixtures and helpers of the tests of null_test() and what it returns.

figures <- function(observed, null, alternative = "two.sided") {
  morvane:::test_figures(observed, null, alternative)
}

# Six sites by five species, three abundance classes and a missing cell.
test_matrix <- function() {
  matrix(c("a", "b", "c", "a", "b",
           "b", "a", "a", "c", NA,
           "c", "c", "b", "b", "a",
           "a", "b", "b", "a", "c",
           "c", "a", "c", "b", "b",
           "b", "c", "a", "a", "a"),
         nrow = 6, byrow = TRUE,
         dimnames = list(paste0("site", 1:6), paste0("sp", 1:5)))
}
agreement <- function(m) sum(m[-1, ] == m[-nrow(m), ], na.rm = TRUE)

# Short chains in tests of other things mix slowly; their verdict is tested apart.
ignore_mixing <- function(expr) {
  withCallingHandlers(expr, morvane_warning_mixing = function(w) invokeRestart("muffleWarning"))
}


# Every tswapcat test warns that its null is not uniform; tests of other things
# take that as said.
ignore_tswapcat <- function(expr) {
  withCallingHandlers(expr, morvane_warning_tswapcat = function(w) invokeRestart("muffleWarning"))
}

# What print() shows, as one line, so that a match does not depend on where a
# long note is wrapped.
printed <- function(x) gsub("\\s+", " ", paste(capture.output(print(x)), collapse = " "))
