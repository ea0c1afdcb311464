# Tests of every pair of columns (stat_pairs()): the pairs as a table with their
# two species, what a print() says of them, and the one figure of them all.

# The columns of `x` whose pairs stat_pairs() counts: their names (or numbers),
# and what the columns are called ("species" unless `x`'s dimnames say).
pair_columns <- function(x) {
  nm <- colnames(x)
  what <- names(dimnames(x))[2]
  list(names = if (is.null(nm)) as.character(seq_len(ncol(x))) else nm,
       what = if (is.null(what) || is.na(what) || !nzchar(what)) "species" else what)
}

is_pairs_test <- function(x) identical(x$settings$builtin$kind, "pairs") && !is.null(x$settings$columns)

# The two columns of every pair, in the engine's order (j < k, j-major).
pair_members <- function(columns) {
  n <- length(columns$names)
  j <- rep(seq_len(n - 1), rev(seq_len(n - 1)))
  k <- unlist(lapply(seq_len(n - 1), function(i) seq.int(i + 1, n)))
  list(a = j, b = k)
}

# The two species as columns of their own, after `statistic`.
with_pair_columns <- function(out, x) {
  columns <- x$settings$columns
  m <- pair_members(columns)
  pairs <- stats::setNames(
    data.frame(columns$names[m$a], columns$names[m$b], stringsAsFactors = FALSE),
    paste0(columns$what, c("_a", "_b"))
  )
  cbind(out[1], pairs, out[-1])
}

# Which pairs differ from the null after the adjustment, at `level`: above it
# (more often together than the null has them) or below.
pair_decisions <- function(x, level = 0.05) {
  adjusted <- test_p_adjusted(x)
  significant <- !is.na(adjusted) & adjusted <= level
  list(above = which(significant & x$observed > x$mean),
       below = which(significant & x$observed < x$mean), adjusted = adjusted)
}

# The pairs in a line of print() and summary(): how many, how many could be
# tested, how many differ which way after the adjustment, and the strongest.
pairs_line <- function(x, level = 0.05) {
  if (!is_pairs_test(x)) {
    return(NULL)
  }
  d <- pair_decisions(x, level)
  same <- identical(x$settings$builtin$a, x$settings$builtin$b)
  words <- if (same) c("aggregated (together more often than in the null)", "segregated (less often)") else
    c("above the null", "below it")
  strongest <- function(rows) {
    if (!length(rows)) {
      return("")
    }
    top <- rows[order(-abs(x$ses[rows]))][seq_len(min(3, length(rows)))]
    sprintf(": %s%s", paste0("`", names(x$observed)[top], "`", collapse = ", "),
            if (length(rows) > 3) ", ..." else "")
  }
  sprintf(
    "Pairs: %s pairs of %s, %s of them testable; at %s after the adjustment (p_adjust = \"%s\"), %s %s%s, and %s %s%s.",
    fmt_count(length(x$observed)), x$settings$columns$what, fmt_count(sum(testable(x))),
    format(level), p_adjust_method(x), fmt_count(length(d$above)), words[1], strongest(d$above),
    fmt_count(length(d$below)), words[2], strongest(d$below)
  )
}

# The SES of every pair as a symmetric species x species matrix, NA on the
# diagonal and where a pair has none (a pair the null keeps fixed has SES 0).
pair_ses_matrix <- function(x) {
  columns <- x$settings$columns
  m <- pair_members(columns)
  n <- length(columns$names)
  s <- matrix(NA_real_, n, n, dimnames = list(columns$names, columns$names))
  s[cbind(m$a, m$b)] <- x$ses
  s[cbind(m$b, m$a)] <- x$ses
  s
}

# The species in the order of a clustering of their SES profiles, so that
# species that go together stand together; infinite SES count as the largest
# finite ones, missing ones as 0.
pair_order <- function(s) {
  if (nrow(s) < 3) {
    return(seq_len(nrow(s)))
  }
  finite <- s[is.finite(s)]
  cap <- if (length(finite)) max(abs(finite)) else 1
  s <- pmin(pmax(s, -cap), cap)
  s[is.na(s)] <- 0
  stats::hclust(stats::dist(s))$order
}

# The figure of a pairs test: one page, a species x species matrix of the pairs'
# SES in a diverging palette centred on 0, the pairs that differ after the
# adjustment marked with a dot, names where they fit.
plot_pairs <- function(x, level = 0.05, ...) {
  s <- pair_ses_matrix(x)
  n <- nrow(s)
  o <- pair_order(s)
  s <- s[o, o]
  d <- pair_decisions(x, level)
  finite <- s[is.finite(s)]
  top <- if (length(finite)) max(abs(finite), 1e-9) else 1
  shown <- pmin(pmax(s, -top), top)
  breaks <- seq(-top, top, length.out = 22)
  colours <- grDevices::hcl.colors(21, "Blue-Red 3")
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  din <- graphics::par("din")
  # Names take the margin they need, up to a third of the figure, at a size at
  # which one fits each row; below a legible size they are left out.
  cell_in <- min(din[1] * 0.62, din[2] * 0.72) / n
  cex_names <- min(0.8, cell_in / (graphics::strheight("M", "inches", cex = 1) * 1.15))
  names_fit <- cex_names >= 0.45
  margin <- if (names_fit) {
    min(max(graphics::strwidth(rownames(s), "inches", cex = cex_names)) + 0.15, din * c(0.3, 0.3))
  } else {
    c(0.35, 0.35)
  }
  graphics::layout(matrix(1:2, 1), widths = c(din[1] - 0.9, 0.9))
  graphics::par(mai = c(margin[1], margin[1], 0.75, 0.1), las = 2, mgp = c(2, 0.3, 0))
  z <- shown
  z[lower.tri(z, diag = TRUE)] <- NA
  graphics::image(seq_len(n), seq_len(n), z[, rev(seq_len(n))], col = colours, breaks = breaks,
                  axes = FALSE, xlab = "", ylab = "", useRaster = n > 60, ...)
  graphics::box(col = "grey60")
  if (names_fit) {
    graphics::axis(1, at = seq_len(n), labels = rownames(s), tick = FALSE, cex.axis = cex_names)
    graphics::axis(2, at = rev(seq_len(n)), labels = rownames(s), tick = FALSE, cex.axis = cex_names)
  }
  marked <- c(d$above, d$below)
  if (length(marked)) {
    m <- pair_members(x$settings$columns)
    at <- match(seq_len(n), o)
    i <- pmin(at[m$a[marked]], at[m$b[marked]])
    j <- pmax(at[m$a[marked]], at[m$b[marked]])
    graphics::points(i, n + 1 - j, pch = 16, cex = max(0.25, min(0.9, cex_names)), col = "grey10")
  }
  graphics::title(main = sprintf("SES of %s", x$settings$statistic %||% "the pairs"),
                  line = 2.8, cex.main = 1)
  parts <- c(
    sprintf("%s %s, clustered%s", fmt_count(n), x$settings$columns$what,
            if (names_fit) "" else ", not named"),
    if (length(marked)) sprintf("dots: %s pairs at adjusted p <= %s", fmt_count(length(marked)), format(level)) else
      sprintf("no pair at adjusted p <= %s", format(level))
  )
  # One line where it fits the panel, else a line each.
  one <- paste(parts, collapse = "; ")
  fits <- graphics::strwidth(one, "inches", cex = 0.75) <= graphics::par("pin")[1] * 1.1
  graphics::mtext(if (fits) one else parts, side = 3, line = if (fits) 0.8 else c(1.5, 0.5),
                  cex = 0.75, col = "grey30", las = 1)
  # The colour scale.
  graphics::par(mai = c(margin[1], 0.1, 0.75, 0.55), las = 1)
  graphics::image(1, breaks[-1] - diff(breaks) / 2, matrix(breaks[-1] - diff(breaks) / 2, 1),
                  col = colours, breaks = breaks, axes = FALSE, xlab = "", ylab = "")
  graphics::axis(4, cex.axis = 0.7, mgp = c(2, 0.4, 0))
  graphics::mtext("SES", side = 3, line = 0.3, cex = 0.75, adj = 0)
  invisible(x)
}
