# Fixtures and helpers for the tests of the exported functions.

# Each exported function with the routine it stands for (the same name), the
# margins it keeps (1 rows, 2 columns) and whether it draws pairs of lines.
api_algorithms <- list(
  c0cat = list(fun = morvane::c0cat, margins = 2, pair = FALSE),
  r0cat = list(fun = morvane::r0cat, margins = 1, pair = FALSE),
  curvecat = list(fun = morvane::curvecat, margins = c(1, 2), pair = TRUE),
  swapcat = list(fun = morvane::swapcat, margins = c(1, 2), pair = TRUE),
  tswapcat = list(fun = morvane::tswapcat, margins = c(1, 2), pair = TRUE)
)

# A 4 x 5 layout of three categories plus NA, rich in checkerboards.
api_layout <- matrix(c(
  1L, 2L, 3L, 1L, 2L,
  2L, 1L, 1L, 3L, NA,
  3L, 3L, 2L, 2L, 1L,
  1L, NA, 2L, 1L, 3L
), nrow = 4, byrow = TRUE)
api_dimnames <- list(paste0("site", 1:4), paste0("sp", 1:5))

# The same categories in every kind of input the functions accept.
api_inputs <- function() {
  lab <- c("tree", "shrub", "herb")
  chr <- matrix(lab[api_layout], 4, dimnames = api_dimnames)
  fac <- factor(chr, levels = c("herb", "shrub", "tree", "moss"))
  dim(fac) <- dim(chr)
  dimnames(fac) <- api_dimnames
  ord <- factor(chr, levels = c("herb", "shrub", "tree"), ordered = TRUE)
  dim(ord) <- dim(chr)
  dimnames(ord) <- api_dimnames
  df_fac <- as.data.frame(chr, stringsAsFactors = TRUE)
  list(
    integer = structure(api_layout * 10L, dimnames = api_dimnames),
    double = structure(api_layout * -2.5e9, dimnames = api_dimnames),
    logical = structure(api_layout > 1L, dimnames = api_dimnames),
    character = chr,
    factor = fac,
    ordered = ord,
    df_integer = as.data.frame(structure(api_layout, dimnames = api_dimnames)),
    df_double = as.data.frame(structure(api_layout + 0.0, dimnames = api_dimnames)),
    df_character = as.data.frame(chr),
    df_factor = df_fac
  )
}

# The cells of x as a plain vector of labels (data frame columns in order).
cell_values <- function(x) {
  if (is.data.frame(x)) {
    return(unlist(lapply(x, function(col) if (is.factor(col)) as.character(col) else col),
      use.names = FALSE
    ))
  }
  if (is.factor(x)) as.character(x) else as.vector(x)
}

# Category codes for any input, made independently of the package: 1, 2, ... in
# order of first appearance in R's storage order, NA a category of its own.
independent_codes <- function(x) {
  v <- cell_values(x)
  dims <- dim(x)
  matrix(match(v, unique(v)), dims[1], dims[2])
}

# The multiset of categories of every row (margin 1) or column (margin 2) of a
# matrix, factor matrix or data frame, one column per slice of a three-way array.
# Doubles are written out in full, so that NA and NaN stay apart.
line_counts <- function(x, margin) {
  v <- cell_values(x)
  if (is.double(v)) v <- sprintf("%.17g", v)
  d <- dim(x)
  cells <- array(v, c(d[1:2], if (length(d) == 3) d[3] else 1L))
  apply(cells, c(margin, 3), function(line) paste(sort(line, na.last = TRUE), collapse = "|"))
}

# The one check of kept margins: every row (margin 1) and column (margin 2) of the
# result, or of each of its slices, holds the categories of that line of x.
expect_margins_kept <- function(result, x, margins = c(1, 2), label = NULL) {
  for (k in margins) {
    got <- line_counts(result, k)
    want <- line_counts(x, k)
    expect_identical(got, want[, rep(1L, ncol(got)), drop = FALSE],
                     label = paste(c(label, c("rows", "columns")[k]), collapse = " "))
  }
}
