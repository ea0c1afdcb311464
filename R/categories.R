# Categories of any kind in, integer codes to the routines, the same kind out.
#
# The routines take an integer matrix and only ever compare its cells for equality,
# so any one-to-one mapping of the categories to integers gives the same
# rearrangement under the same seed. Integer matrices are handed over as they are
# (the routines never modify their input); every other kind is mapped to the codes
# 1, 2, ... of its distinct values (NA and NaN included, each a category of its own)
# and mapped back afterwards. The result keeps the input's kind, levels and
# dimnames; other attributes of a matrix are dropped.
#
# cat_encode() is the one place that knows the kinds. It returns
#   mat:    the integer matrix for a routine (for integer input, `x` itself);
#   decode: a function from an integer value matrix, as a routine returns it, to an
#           object of the input's kind with the input's dimnames and levels;
#   values: the value of each code, or NULL when the codes are the values (integer
#           input) or a factor's level numbers;
#   attrs:  the levels and class that a factor's codes need, or NULL.
# as_index() gives an index form the input's shape and dimnames.

cat_encode <- function(x, arg = "x", call = sys.call(-1)) {
  if (is.data.frame(x)) {
    return(encode_data_frame(x, arg, call))
  }
  if (!is.matrix(x)) {
    abort_arg(sprintf(
      "`%s` must be a matrix or a data frame, not %s.%s", arg, describe(x), matrix_hint(x, arg)
    ), call)
  }
  check_cell_count(x, arg, call)
  if (is.factor(x)) {
    return(encode_factor_matrix(x))
  }
  if (inherits(x, "integer64")) {
    abort_arg(sprintf(
      "`%s` must hold integer, double, logical, character or factor values, not bit64's integer64 values, whose doubles hold the bits of other numbers; convert them first, with as.integer() or as.character().",
      arg
    ), call)
  }
  kind <- typeof(x)
  if (!kind %in% c("integer", "double", "logical", "character")) {
    abort_arg(sprintf(
      "`%s` must hold integer, double, logical, character or factor values, not %s values.",
      arg, kind
    ), call)
  }
  if (kind == "integer") {
    return(encode_integer_matrix(x))
  }
  if (kind == "double") {
    check_whole(x, arg, call)
  }
  values <- unique(as.vector(x))
  codes <- match(x, values)
  dim(codes) <- dim(x)
  keep <- matrix_attributes(x)
  list(mat = codes, values = values, decode = function(m) {
    out <- values[m]
    attributes(out) <- keep
    out
  })
}

# The index form: integer cell numbers with the shape `d` and the dimnames `dn`
# (those of the input, or NULL).
as_index <- function(cells, d, dn) {
  attributes(cells) <- c(list(dim = d), if (!is.null(dn)) list(dimnames = dn))
  cells
}

# The index form of no move at all: every cell holds its own number.
index_of_no_move <- function(d, dn) as_index(seq_len(d[1] * d[2]), d, dn)

matrix_attributes <- function(x) {
  keep <- list(dim = dim(x))
  if (!is.null(dimnames(x))) keep$dimnames <- dimnames(x)
  keep
}

encode_integer_matrix <- function(x) {
  keep <- matrix_attributes(x)
  list(mat = x, decode = function(m) {
    # A degenerate call gives `x` itself back; leave it alone unless it carries
    # more than a plain integer matrix would.
    if (!identical(attributes(m), keep)) attributes(m) <- keep
    m
  })
}

encode_factor_matrix <- function(x) {
  codes <- as.integer(x)
  dim(codes) <- dim(x)
  factor_attrs <- list(levels = levels(x), class = class(x))
  keep <- c(matrix_attributes(x), factor_attrs)
  list(mat = codes, attrs = factor_attrs, decode = function(m) {
    attributes(m) <- keep
    m
  })
}

# A data frame is a matrix whose columns share one type. Factor columns are
# merged over their levels: the result's columns all carry the union of the
# levels, in order of first appearance along the columns (so columns that share
# their levels keep them exactly).
encode_data_frame <- function(x, arg, call) {
  nr <- nrow(x)
  nc <- length(x)
  if (as.double(nr) * nc > .Machine$integer.max) {
    abort_arg(sprintf("`%s` must have at most 2147483647 cells.", arg), call)
  }
  kinds <- vapply(x, column_kind, "")
  bad <- which(kinds == "other")
  if (length(bad) > 0) {
    abort_arg(sprintf(
      "The columns of `%s` must be integer, double, logical, character or factor vectors; column %s is %s.",
      arg, column_label(x, bad[1]), describe(x[[bad[1]]])
    ), call)
  }
  if (length(unique(kinds)) > 1) {
    abort_arg(sprintf(
      "The columns of `%s` must all have one type, but column %s is %s and column %s is %s; convert them to one type first.",
      arg, column_label(x, 1), kinds[1],
      column_label(x, which(kinds != kinds[1])[1]), kinds[kinds != kinds[1]][1]
    ), call)
  }
  kind <- if (nc == 0) "integer" else kinds[[1]]
  frame <- attributes(drop_row_order(x))
  rebuild <- function(columns) {
    attributes(columns) <- frame
    columns
  }

  if (kind == "factor") {
    level_sets <- lapply(x, levels)
    values <- unique(unlist(level_sets, use.names = FALSE))
    shared <- all(vapply(level_sets, identical, TRUE, level_sets[[1]])) &&
      all(vapply(x, function(col) identical(class(col), class(x[[1]])), TRUE))
    cls <- if (shared) class(x[[1]]) else "factor"
    codes <- unlist(lapply(x, function(col) match(levels(col), values)[as.integer(col)]),
      use.names = FALSE
    )
    dim(codes) <- c(nr, nc)
    return(list(mat = codes, attrs = list(levels = values, class = cls), decode = function(m) {
      rebuild(lapply(seq_len(nc), function(j) {
        structure(m[, j], levels = values, class = cls)
      }))
    }))
  }

  cells <- unlist(x, use.names = FALSE)
  if (is.null(cells)) cells <- integer()
  if (kind == "integer") {
    dim(cells) <- c(nr, nc)
    return(list(mat = cells, decode = function(m) {
      rebuild(lapply(seq_len(nc), function(j) m[, j]))
    }))
  }
  if (kind == "double") {
    check_whole(cells, arg, call, dims = c(nr, nc))
  }
  values <- unique(cells)
  codes <- match(cells, values)
  dim(codes) <- c(nr, nc)
  list(mat = codes, values = values, decode = function(m) {
    rebuild(lapply(seq_len(nc), function(j) values[m[, j]]))
  })
}

# Attributes that describe how the rows of a data frame are ordered or where
# its values stand: data.table's key ("sorted") and its indexes ("index"),
# which its subsetting trusts. Once cells have moved they are wrong, and
# `y[a == 1]` would find rows by the old order.
row_order_attributes <- c("sorted", "index")

drop_row_order <- function(x) {
  for (a in row_order_attributes) attr(x, a) <- NULL
  x
}

column_kind <- function(col) {
  if (is.factor(col)) {
    return("factor")
  }
  if (is.object(col) || !is.null(dim(col))) {
    return("other")
  }
  kind <- typeof(col)
  if (kind %in% c("integer", "double", "logical", "character")) kind else "other"
}

column_label <- function(x, j) {
  nm <- names(x)[j]
  if (is.null(nm) || is.na(nm) || nm == "") as.character(j) else sprintf("`%s`", nm)
}

# Doubles are categories only when they are whole numbers: 1.5 is refused rather
# than truncated to 1. NA and NaN are categories of their own.
check_whole <- function(v, arg, call, dims = dim(v)) {
  bad <- !is.na(v) & !(is.finite(v) & v == trunc(v))
  if (any(bad)) {
    k <- which(bad)[1]
    cell <- arrayInd(k, dims)
    abort_arg(sprintf(
      "`%s` must hold whole numbers (or NA) as categories, but `%s[%d, %d]` is %s.",
      arg, arg, cell[1], cell[2], format(v[k], digits = 15)
    ), call)
  }
}

check_cell_count <- function(x, arg, call) {
  if (prod(as.double(dim(x))) > .Machine$integer.max) {
    abort_arg(sprintf("`%s` must have at most 2147483647 cells.", arg), call)
  }
}

# `x` as the statistic sees it, and as it sees every null matrix: a matrix of the
# input's type, whatever the container. A data frame becomes the matrix of its
# cells (of its columns' type, factors with their merged levels) with its line
# names; a matrix is handed over as it is.
as_cell_matrix <- function(x, enc) {
  if (!is.data.frame(x)) {
    return(x)
  }
  m <- if (is.null(enc$values)) enc$mat else enc$values[enc$mat]
  names_x <- line_names(x)
  attributes(m) <- c(list(dim = dim(enc$mat)), if (!is.null(names_x)) list(dimnames = names_x),
                     enc$attrs)
  m
}

# The cells of a matrix or data frame as one vector, in a type that compares
# categories as they are: factors by their labels.
cells_of <- function(m) {
  if (is.data.frame(m)) {
    return(unlist(lapply(m, function(col) if (is.factor(col)) as.character(col) else col),
                  use.names = FALSE))
  }
  if (is.factor(m)) as.character(m) else as.vector(m)
}
