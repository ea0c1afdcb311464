# Restricted null models: cells that never move (`fixed`) and strata of rows or
# columns that exchange only among themselves. run_record() checks them once,
# here, and the record keeps them in the form the engine reads: `fixed` a logical
# matrix with at least one TRUE, a stratum argument the codes 1, 2, ... of two or
# more strata. A restriction that restricts nothing (no cell fixed, one stratum)
# is kept as NULL: it runs, draw for draw, as the unrestricted algorithm.

check_fixed <- function(fixed, x, names_x, call) {
  if (is.null(fixed)) {
    return(NULL)
  }
  d <- dim(x)
  shape <- sprintf("%d x %d", d[1], d[2])
  if (!is.logical(fixed) || !is.matrix(fixed) || is.object(fixed)) {
    abort_arg(sprintf(
      "`fixed` must be NULL or a logical %s matrix (TRUE for the cells of `x` that never move), not %s.%s",
      shape, describe(fixed), matrix_hint(fixed, "fixed")
    ), call)
  }
  if (!identical(as.integer(dim(fixed)), as.integer(d))) {
    abort_arg(sprintf(
      "`fixed` must be a logical %s matrix, of the shape of `x`, not a %d x %d matrix.",
      shape, nrow(fixed), ncol(fixed)
    ), call)
  }
  if (anyNA(fixed)) {
    cell <- which(is.na(fixed), arr.ind = TRUE)[1, ]
    abort_arg(sprintf(
      "`fixed` must hold TRUE or FALSE in every cell, but `fixed[%d, %d]` is NA.",
      cell[[1]], cell[[2]]
    ), call)
  }
  if (!any(fixed)) {
    return(NULL)
  }
  rows <- line_order(rownames(fixed), names_x[[1]], "fixed", "row", call)
  cols <- line_order(colnames(fixed), names_x[[2]], "fixed", "column", call)
  if (!is.null(rows)) fixed <- fixed[rows, , drop = FALSE]
  if (!is.null(cols)) fixed <- fixed[, cols, drop = FALSE]
  fixed <- unname(fixed)
  attributes(fixed) <- list(dim = d)
  fixed
}

# A stratum of every row (`what` = "row") or column of `x`, as the codes of its
# factor levels (for a factor, its levels that occur; otherwise the sorted
# distinct values), with the levels' names. A named vector is matched to the
# lines' names (`names_x`).
check_strata <- function(strata, n, arg, what, names_x, call) {
  if (is.null(strata)) {
    return(NULL)
  }
  groupable <- (is.atomic(strata) || is.factor(strata)) && is.null(dim(strata)) &&
    typeof(strata) %in% c("logical", "integer", "double", "character")
  if (!groupable) {
    abort_arg(sprintf(
      "`%s` must be NULL or a factor or vector with one stratum for each %s of `x` (%d), not %s.",
      arg, what, n, describe(strata)
    ), call)
  }
  if (length(strata) != n) {
    abort_arg(sprintf(
      "`%s` must have one stratum for each %s of `x` (%d), not %d.",
      arg, what, n, length(strata)
    ), call)
  }
  if (anyNA(strata)) {
    abort_arg(sprintf(
      "`%s` must name a stratum for every %s, but element %d is NA.",
      arg, what, which(is.na(strata))[1]
    ), call)
  }
  at <- line_order(names(strata), names_x, arg, what, call)
  if (!is.null(at)) strata <- strata[at]
  f <- factor(strata)
  if (nlevels(f) < 2) {
    return(NULL)
  }
  structure(as.integer(f), levels = levels(f))
}

# The restriction of a run of `algorithm` on `x`, checked: list(fixed, row_strata,
# col_strata). A stratum argument that the algorithm does not read (c0cat shuffles
# columns, so only row strata matter to it; r0cat the reverse) is said to be
# ignored, once, and dropped; a stratum of one line, which can exchange with no
# other, is allowed with a warning of its own.
check_restriction <- function(x, algorithm, fixed, row_strata, col_strata, call) {
  names_x <- line_names(x)
  fixed <- check_fixed(fixed, x, names_x, call)
  row_strata <- check_strata(row_strata, nrow(x), "row_strata", "row", names_x[[1]], call)
  col_strata <- check_strata(col_strata, ncol(x), "col_strata", "column", names_x[[2]], call)
  line <- algorithm_fact(algorithm, "shuffles")
  unused <- if (!is.na(line)) {
    if (line == "column" && !is.null(col_strata)) "col_strata" else if (line == "row" && !is.null(row_strata)) "row_strata"
  }
  if (!is.null(unused)) {
    warn("unused", sprintf(
      "`%s` is not used by %s, which shuffles within each %s and moves nothing between %ss; it was ignored.",
      unused, algorithm, line, line
    ), call)
    if (unused == "col_strata") col_strata <- NULL else row_strata <- NULL
  }
  lonely <- c(
    lonely_strata(row_strata, "row_strata", "row"),
    lonely_strata(col_strata, "col_strata", "column")
  )
  if (length(lonely)) {
    warn("stratum", paste0(
      paste(lonely, collapse = "; "),
      ": a stratum of one line can exchange with no other, so its cells stay where they are",
      if (is.null(fixed)) "" else " (unless the other dimension moves them)", "."
    ), call)
  }
  list(fixed = fixed, row_strata = row_strata, col_strata = col_strata)
}

lonely_strata <- function(strata, arg, what) {
  if (is.null(strata)) {
    return(NULL)
  }
  sizes <- tabulate(strata, length(attr(strata, "levels")))
  single <- attr(strata, "levels")[sizes == 1]
  if (!length(single)) {
    return(NULL)
  }
  sprintf("`%s` has %s of a single %s (%s)", arg,
          if (length(single) == 1) "a stratum" else paste(length(single), "strata"),
          what, paste0("\"", single, "\"", collapse = ", "))
}

restricted <- function(rec) {
  !is.null(rec$fixed) || !is.null(rec$row_strata) || !is.null(rec$col_strata)
}

n_strata <- function(strata) if (is.null(strata)) 0L else length(attr(strata, "levels"))

# What the restriction kept, for print() and the methods text: "12 cells fixed;
# rows within 3 strata", or NULL without one.
restriction_text <- function(fixed_cells, row_strata, col_strata) {
  parts <- c(
    if (fixed_cells > 0) sprintf("%s cell%s fixed", fmt_count(fixed_cells),
                                 if (fixed_cells == 1) "" else "s"),
    if (row_strata > 0) sprintf("rows within %d strata", row_strata),
    if (col_strata > 0) sprintf("columns within %d strata", col_strata)
  )
  if (length(parts)) paste(parts, collapse = "; ")
}

# The settings fields of a restriction.
restriction_settings <- function(rec) {
  list(
    fixed_cells = if (is.null(rec$fixed)) 0L else sum(rec$fixed),
    row_strata = n_strata(rec$row_strata),
    col_strata = n_strata(rec$col_strata)
  )
}

restriction_of <- function(rec) {
  s <- restriction_settings(rec)
  restriction_text(s$fixed_cells, s$row_strata, s$col_strata)
}

# Whether the restriction leaves nothing that could move: no line within a
# stratum (of the lines a step moves values along) holds two different free
# categories, counting only the strata whose pairs the weights let be drawn
# (with `weights`). c0cat moves values within columns, r0cat within rows, the
# swaps within both at once, curvecat within either.
restriction_still <- function(rec, weights = TRUE) {
  if (!restricted(rec)) {
    return(FALSE)
  }
  codes <- rec$enc$mat
  free <- if (is.null(rec$fixed)) array(TRUE, dim(codes)) else !rec$fixed
  varied <- function(margin, strata, w) {
    groups <- if (is.null(strata)) rep(1L, dim(codes)[3 - margin]) else strata
    drawn <- drawable_strata(groups, if (weights && !is.null(strata)) w)
    for (i in seq_len(dim(codes)[margin])) {
      v <- if (margin == 2) codes[, i] else codes[i, ]
      f <- if (margin == 2) free[, i] else free[i, ]
      for (g in drawn) {
        if (length(unique(v[f & groups == g])) > 1) return(TRUE)
      }
    }
    FALSE
  }
  in_cols <- varied(2, rec$row_strata, rec$wt$row)
  in_rows <- varied(1, rec$col_strata, rec$wt$col)
  facts <- algorithm_row(rec$algorithm)
  !if (!is.na(facts$shuffles)) {
    if (facts$shuffles == "column") in_cols else in_rows
  } else if (facts$trades) {
    switch(rec$swaps, vertical = in_cols, horizontal = in_rows, in_cols || in_rows)
  } else {
    in_cols && in_rows
  }
}

# The strata among `groups` whose pairs of lines can be drawn: with weights `w`,
# only those with a pair of positive weight. The engine never draws a stratum
# whose pairs all weigh 0 (without strata, all-zero weights draw uniformly, as
# they do unrestricted: the caller gives no `w` then).
drawable_strata <- function(groups, w = NULL) {
  all <- unique(groups)
  if (is.null(w)) {
    return(all)
  }
  within <- upper.tri(w) & outer(groups, groups, "==")
  weight <- tapply(w[within], groups[row(w)[within]], sum)
  all[all %in% names(weight)[weight > 0]]
}

warn_restriction_still <- function(rec) {
  by_weights <- !restriction_still(rec, weights = FALSE)
  warn("frozen", sprintf(
    "The restriction (%s)%s leaves no cell of `x` that %s could move, so every null matrix equals `x`.",
    restriction_of(rec),
    if (by_weights) ", with weights that give no pair of lines within a stratum a weight above 0," else "",
    rec$algorithm
  ), rec$call)
}
