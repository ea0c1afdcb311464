# The built-in statistics: functions of a matrix like any statistic, which the
# chain engine also recognises and computes itself on every null matrix
# (src/builtin.h), so that a test spends no time in R between samples.

#' Built-in statistics computed by the chain engine
#'
#' Each of these returns a statistic: a function of a matrix, usable wherever
#' a statistic is, so `stat_cscore()(x)` gives its value on `x` and
#' `null_test(x, stat_cscore())` tests it. [null_test()] and
#' [null_matrices()] recognise them and compute them in compiled code on every
#' null matrix, with no call into R, which makes a test about twice as fast
#' as with the same statistic written in R.
#'
#' * `stat_cscore(category)`: Stone and Roberts' C-score of the presence of
#'   `category`: the mean over the pairs of columns (species) `j < k` of
#'   `(c_j - s_jk) * (c_k - s_jk)`, where `c_j` is the number of rows (sites)
#'   in which column `j` holds the category and `s_jk` the number in which both do. On
#'   a 0/1 matrix it is the C-score of vegan's `nestedchecker()` (Gotelli 2000).
#' * `stat_checkerboards(category)`: Diamond's number of checkerboard pairs:
#'   the pairs of columns that each hold the category somewhere but never in
#'   the same row.
#' * `stat_pairs(a, b = a)`: for every pair of columns, the number of rows in
#'   which one holds `a` and the other `b`: one value per pair, named
#'   `"col1:col2"`, for a test of every pair (see `p_adjust` in
#'   [null_test()]). `stat_cooccurrence(a, b = a)` is their sum. Summed over
#'   the pairs, a row contributes `n_a * n_b` (or `n_a * (n_a - 1) / 2` when
#'   `b` is `a`), a function of its counts alone: every algorithm that keeps
#'   the rows' counts keeps the sum fixed, so [null_test()] and
#'   [null_matrices()] take `stat_cooccurrence()` only with [c0cat()].
#' * `stat_agreement(along)`: the number of neighbouring cells that hold the
#'   same value, along each row (`"rows"`: between consecutive columns) or
#'   along each column (`"cols"`), for tables of sites by years or transects.
#'
#' Species are the columns and sites the rows, as in vegan's community
#' matrices: the pair statistics compare species. A matrix with species as
#' rows and sites as columns, the convention of EcoSimR and of much of the
#' co-occurrence literature, is turned the other way with `t()`:
#' `stat_cscore()(t(m))`, `null_test(t(m), stat_cscore())`.
#'
#' Categories are given as `x` holds them: a character, a factor's level, a
#' number or `TRUE`. `category` and `a` have no default, except on a 0/1 or
#' logical matrix, where they mean presence (1 or `TRUE`); on such a matrix
#' `TRUE` and 1 are both presence, and `FALSE` and 0 both absence, however
#' `x` codes them. `NA` cells hold no category and agree with no other cell.
#'
#' A set of categories is taken as one: `stat_cscore(c("1-3", "4+"))` is the
#' C-score of presence as any of the two classes, and `stat_pairs(c("1-3",
#' "4+"))` counts the sites where both species of a pair hold either.
#'
#' The C-score of absence equals that of presence (`stat_cscore(0)` and
#' `stat_cscore(1)` on a 0/1 matrix, or a category and all the others taken
#' as one): a pair's `(c_j - s_jk) * (c_k - s_jk)` counts the sites where
#' exactly one of the two species holds the category, which are the same sites
#' for its complement. `NA` cells hold neither, so with `NA` cells the two
#' differ.
#'
#' A count of the rows that hold both categories somewhere is not offered:
#' every algorithm that keeps the rows' categories keeps it fixed.
#'
#' @param category,a,b The categories, as `x` holds them: one, or a set of
#'   categories taken as one.
#' @param along `"rows"` or `"cols"`.
#' @return A function of a matrix, of class `"morvane_statistic"`.
#' @references
#' Diamond, J. M. (1975). Assembly of species communities. In *Ecology and
#' Evolution of Communities* (eds M. L. Cody and J. M. Diamond), 342-444.
#'
#' Gotelli, N. J. (2000). Null model analysis of species co-occurrence
#' patterns. *Ecology* 81, 2606-2621.
#'
#' Stone, L. and Roberts, A. (1990). The checkerboard score and species
#' distributions. *Oecologia* 85, 74-79.
#' @family statistics
#' @export
#' @examples
#' x <- matrix(c(1, 0, 1, 0,
#'               0, 1, 0, 1,
#'               1, 1, 0, 0), nrow = 3, byrow = TRUE,
#'             dimnames = list(NULL, c("a", "b", "c", "d")))
#' stat_cscore()(x)
#' stat_checkerboards()(x)
#' stat_pairs()(x)
#' set.seed(1)
#' null_test(x, stat_cscore(), nsim = 99, algorithm = "c0cat")
#'
#' abundance <- matrix(c("rare", "common", "rare", "common", "rare", "rare"), 2)
#' stat_pairs("rare", "common")(abundance)
#' stat_agreement("cols")(abundance)
stat_cscore <- function(category = NULL) {
  builtin_statistic("cscore", "C-score", check_category(category, "category"))
}

#' @rdname stat_cscore
#' @export
stat_checkerboards <- function(category = NULL) {
  builtin_statistic("checkerboards", "checkerboards", check_category(category, "category"))
}

#' @rdname stat_cscore
#' @export
stat_pairs <- function(a = NULL, b = a) {
  builtin_statistic("pairs", "pairs", check_category(a, "a"), check_category(b, "b"))
}

#' @rdname stat_cscore
#' @export
stat_cooccurrence <- function(a = NULL, b = a) {
  builtin_statistic("cooccurrence", "co-occurrence", check_category(a, "a"),
                    check_category(b, "b"))
}

#' @rdname stat_cscore
#' @export
stat_agreement <- function(along = c("rows", "cols")) {
  along <- check_choice(along, c("rows", "cols"), "along")
  builtin_statistic("agreement", sprintf("agreement along %s", along), along = along)
}

#' @export
print.morvane_statistic <- function(x, ...) {
  cat(sprintf("<built-in statistic: %s>\n", builtin_label(x)))
  invisible(x)
}

# The name a built-in goes by in tables, titles and text, with its categories:
# `C-score of "4+"` and `C-score of "0"` are two statistics.
builtin_label <- function(statistic) {
  definition <- attr(statistic, "definition")
  sets <- unique(list(definition$a, definition$b))
  sets <- Filter(length, sets)
  if (!length(sets)) {
    return(definition$label)
  }
  phrases <- vapply(sets, category_phrase, "")
  # Two sets, one of several categories: parentheses keep them apart.
  if (length(sets) > 1) phrases <- ifelse(lengths(sets) > 1, paste0("(", phrases, ")"), phrases)
  sprintf("%s of %s", definition$label, paste(phrases, collapse = " and "))
}

# A category, or a set of them taken as one: "4+", or "1-3" or "4+".
category_phrase <- function(set) paste(format_category(set), collapse = " or ")

builtin_statistic <- function(kind, label, a = NULL, b = a, along = "rows") {
  definition <- list(kind = kind, label = label, a = a, b = b, along = along)
  # The pairs' names of the last columns seen: built once per set of columns,
  # not on every call (for 300 species they cost more than the counts).
  names_of <- if (kind == "pairs") pair_names_cache()
  f <- function(x) builtin_value(x, definition, sys.call(), names_of = names_of)
  structure(f, definition = definition, class = c("morvane_statistic", "function"))
}

is_builtin <- function(statistic) inherits(statistic, "morvane_statistic")

# A category, or a set of categories taken as one (presence as any of them).
check_category <- function(value, arg) {
  if (is.null(value)) {
    return(NULL)
  }
  if (is.factor(value)) value <- as.character(value)
  if (!is.atomic(value) || !length(value) || anyNA(value) || anyDuplicated(value) ||
      !(is.character(value) || is.numeric(value) || is.logical(value))) {
    abort_arg(sprintf(
      "`%s` must be a category, or a set of different categories taken as one (characters, numbers or TRUE), not %s.",
      arg, describe(value)
    ), sys.call(-1))
  }
  value
}

format_category <- function(v) {
  if (is.character(v)) paste0("\"", v, "\"") else as.character(v)
}

# The value of a built-in statistic on `x`, of any kind the package takes.
builtin_value <- function(x, definition, call = sys.call(-1), enc = cat_encode(x, call = call),
                          names_of = pair_names) {
  value <- .Call(`_morvane_builtin_cpp`, enc$mat, builtin_job(definition, enc, call))
  if (definition$kind == "pairs") names(value) <- names_of(x)
  value
}

# pair_names() that remembers its last answer, for the columns of that answer.
pair_names_cache <- function() {
  columns <- NULL
  names <- NULL
  function(x) {
    key <- if (is.null(colnames(x))) ncol(x) else colnames(x)
    if (!identical(key, columns)) {
      names <<- pair_names(x)
      columns <<- key
    }
    names
  }
}

# The column pairs j < k in the engine's order, named by the columns.
pair_names <- function(x) {
  nm <- pair_columns(x)$names
  if (length(nm) < 2) return(character())
  m <- pair_members(list(names = nm))
  paste(nm[m$a], nm[m$b], sep = ":")
}

# The values that the codes of `enc` stand for: the code of each value held.
category_table <- function(enc) {
  codes <- sort(unique(as.vector(enc$mat)), na.last = TRUE)
  values <- if (!is.null(enc$values)) {
    enc$values[codes]
  } else if (!is.null(enc$attrs$levels)) {
    enc$attrs$levels[codes]
  } else {
    codes
  }
  list(codes = codes, values = values)
}

# What the engine reads: the kind, the categories as codes, and the codes of NA
# cells. The categories are resolved against `x`, which must hold them.
builtin_job <- function(definition, enc, call = NULL) {
  d <- dim(enc$mat)
  if (definition$kind %in% c("cscore", "checkerboards", "pairs", "cooccurrence") && d[2] < 2) {
    abort_arg(sprintf(
      "`stat_%s()` compares pairs of columns, but `x` has %d column%s.",
      definition$kind, d[2], if (d[2] == 1) "" else "s"
    ), call)
  }
  tab <- category_table(enc)
  held <- tab$values[!is.na(tab$values)]
  list(
    kind = definition$kind,
    a = category_code(definition$a, "a", definition, tab, held, call),
    b = category_code(definition$b, "b", definition, tab, held, call),
    along_rows = identical(definition$along, "rows"),
    missing = as.integer(tab$codes[is.na(tab$values)])
  )
}

# The codes of the category, or set of categories, `value`.
category_code <- function(value, which, definition, tab, held, call) {
  if (definition$kind == "agreement") {
    return(NA_integer_)
  }
  if (length(value) > 1) {
    return(vapply(value, function(v) category_code(v, which, definition, tab, held, call), 0L,
                  USE.NAMES = FALSE))
  }
  arg <- if (definition$kind %in% c("cscore", "checkerboards")) "category" else which
  presence <- length(held) && (is.logical(held) || all(held %in% c(0, 1)))
  if (is.null(value)) {
    if (!length(held)) {
      abort_arg(sprintf("`%s` has no default, and `x` %s.", arg, holds_nothing(tab)), call)
    }
    if (!presence) {
      abort_arg(sprintf(
        "`%s` has no default unless `x` holds only 0/1 or TRUE/FALSE; `x` holds %s. Give one of them, as in `stat_%s(%s)`.",
        arg, held_list(held), definition$kind, format_category(held[1])
      ), call)
    }
    value <- TRUE
  }
  # Presence data are one thing whether coded 0/1 or FALSE/TRUE: TRUE finds the
  # 1s of a 0/1 matrix, and 1 the TRUEs of a logical one.
  if (presence && (is.logical(value) || value %in% c(0, 1))) {
    value <- if (is.logical(held)) as.logical(value) else as.numeric(value)
  }
  if (!length(held)) {
    abort_arg(sprintf("`%s = %s` is not a category of `x`, which %s.",
                      arg, format_category(value), holds_nothing(tab)), call)
  }
  at <- if (is.numeric(value) && is.numeric(held) || is.logical(value) && is.logical(held)) {
    match(value, tab$values)
  } else {
    match(as.character(value), as.character(tab$values))
  }
  if (is.na(at)) {
    abort_arg(sprintf(
      "`%s = %s` is not a category of `x`, which holds %s.",
      arg, format_category(value), held_list(held)
    ), call)
  }
  as.integer(tab$codes[at])
}

held_list <- function(held) some_of(format_category(held), 10)

# Why `x` holds no category: it has no cells, or only NA cells.
holds_nothing <- function(tab) {
  if (length(tab$codes)) "holds only NA cells, which hold no category" else "has no cells, so it holds no category"
}

# The sum over column pairs of the rows in which one holds a and the other b is,
# row by row, n_a * n_b (or n_a (n_a - 1) / 2 when a is b): a function of the rows'
# counts alone, which every algorithm but c0cat keeps. Its test would be empty.
check_builtin_model <- function(statistic, rec, call) {
  if (is_builtin(statistic) && attr(statistic, "definition")$kind == "cooccurrence" &&
      algorithm_fact(rec$algorithm, "keeps_rows")) {
    abort_arg(sprintf(
      "`stat_cooccurrence()` with `algorithm = \"%s\"` cannot vary: summed over the pairs of columns, the co-occurrence of a row is a function of its category counts, which %s keeps. Use `algorithm = \"c0cat\"`, or `stat_pairs()` to test every pair.",
      rec$algorithm, rec$algorithm
    ), call)
  }
  invisible()
}

# The pair statistic's values of every null matrix, refused before the run when
# they cannot fit; the others' store is checked as any statistic's is, once its
# first value shows how many there are.
check_builtin_store <- function(statistic, rec) {
  if (attr(statistic, "definition")$kind != "pairs") {
    return(invisible())
  }
  width <- choose(rec$dim[2], 2)
  check_memory(width * rec$nsim, "double", "nsim", rec$nsim,
               sprintf("null matrices with %s pair values each", format(width, big.mark = ",")),
               rec$call)
}

# The built-in statistic as the engine takes it: its job on the run's `x`.
builtin_of_run <- function(statistic, rec) {
  if (is_builtin(statistic)) builtin_job(attr(statistic, "definition"), rec$enc, rec$call)
}
