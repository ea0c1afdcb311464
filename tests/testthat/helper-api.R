# Fixtures and helpers for the tests of the exported functions.

# The registered routine behind an exported function, called as the R layer must.
routine <- function(name, mat, n_iter, ...) {
  .Call(paste0("_morvane_", name, "_cpp"), mat, as.integer(n_iter), ...,
    PACKAGE = "morvane"
  )
}

# Each exported function with the routine it stands for, the margins it keeps and
# the arguments that make a short, fully mixing run.
api_algorithms <- list(
  c0cat = list(fun = morvane::c0cat, keeps = "cols", pair = FALSE),
  r0cat = list(fun = morvane::r0cat, keeps = "rows", pair = FALSE),
  curvecat = list(fun = morvane::curvecat, keeps = c("rows", "cols"), pair = TRUE),
  swapcat = list(fun = morvane::swapcat, keeps = c("rows", "cols"), pair = TRUE),
  tswapcat = list(fun = morvane::tswapcat, keeps = c("rows", "cols"), pair = TRUE)
)

# Calls the routine directly on `codes` with the options an exported call maps to.
routine_like <- function(name, codes, n_iter, swaps = "vertical", output = "values",
                         wt_row = NULL, wt_col = NULL) {
  if (api_algorithms[[name]]$pair) {
    routine(name, codes, n_iter, swaps, output, wt_row, wt_col)
  } else {
    routine(name, codes, n_iter, output)
  }
}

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

# The multiset of categories of every row (margin 1) or column (margin 2).
line_counts <- function(x, margin) {
  v <- matrix(cell_values(x), nrow(x))
  apply(v, margin, function(line) paste(sort(line, na.last = TRUE), collapse = "|"))
}

# The downward shuffle of one line of length k from k - 1 uniforms, written out
# from its definition: for i = k - 1 ... 1, exchange entries i and floor((i + 1) u).
downward_perm <- function(u, k) {
  perm <- seq_len(k) - 1L
  for (i in seq(k - 1L, by = -1L, length.out = k - 1L)) {
    j <- floor((i + 1) * u[k - i])
    tmp <- perm[i + 1L]
    perm[i + 1L] <- perm[j + 1L]
    perm[j + 1L] <- tmp
  }
  perm + 1L
}

