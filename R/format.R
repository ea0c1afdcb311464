# How figures, p-values, counts and lists of names are written, wherever the
# package writes them: in tables, notes, messages and captions. Every layer may
# call these; of the package's they use only ties() and the verdict's limit of
# the scale reduction.

# A figure as a paper prints it: a whole number below 1e15 in full, with a
# thousands separator; another number with `digits` significant digits, but
# never rounded in its whole part (167,975.4, not 168,000); magnitudes of 1e15
# or more, and below 1e-4, in scientific notation. `digits` may differ from
# one value to the next.
fmt <- function(v, digits = 4) {
  digits <- rep_len(digits, length(v))
  vapply(seq_along(v), function(k) fmt_one(v[[k]], digits[[k]]), "")
}

fmt_one <- function(v, digits) {
  v <- v + 0 # no "-0"
  if (is.na(v)) {
    return("NA")
  }
  if (is.infinite(v)) {
    return(if (v > 0) "Inf" else "-Inf")
  }
  a <- abs(v)
  if (a >= 1e15 || (a > 0 && a < 1e-4)) {
    return(format(v, digits = digits, scientific = TRUE))
  }
  if (v == round(v)) {
    return(formatC(v, format = "f", digits = 0, big.mark = ","))
  }
  decimals <- max(0, digits - 1 - floor(log10(a)))
  out <- formatC(round(v, decimals) + 0, format = "f", digits = decimals, big.mark = ",")
  if (grepl(".", out, fixed = TRUE)) out <- sub("\\.?0+$", "", out)
  out
}

# The significant digits that tell the observed value from each of `others`
# it does not tie with: `digits` at least, more where they would print alike.
distinguishing_digits <- function(obs, others, digits) {
  others <- others[!is.na(others)]
  if (!is.finite(obs) || !length(others)) {
    return(digits)
  }
  others <- others[!ties(others, obs)]
  for (d in seq(digits, max(digits, 15))) {
    if (!any(fmt(others, d) == fmt_one(obs, d))) {
      return(d)
    }
  }
  max(digits, 15)
}

# p-values as a paper gives them: three significant digits, in decimals at any
# size (0.0002, where format.pval() would give 2e-04).
fmt_p <- function(p) {
  vapply(p, function(v) if (is.na(v)) "NA" else trimws(formatC(v, format = "fg", digits = 3)), "")
}

# The SES to two decimals, as effect sizes are reported.
fmt_ses <- function(v) {
  out <- formatC(round(v, 2) + 0, format = "f", digits = 2)
  out[is.infinite(v)] <- ifelse(v[is.infinite(v)] > 0, "Inf", "-Inf")
  out[is.na(v)] <- "NA"
  out
}

fmt_count <- function(v) {
  ifelse(is.na(v), "NA", formatC(as.double(v), format = "f", digits = 0, big.mark = ","))
}

# 1st, 2nd, 3rd, 4th, ..., 11th, 12th, 13th, 21st.
ordinal <- function(n) {
  teen <- (n %% 100) %in% 11:13
  last <- n %% 10
  suffix <- ifelse(teen | !(last %in% 1:3), "th", c("st", "nd", "rd")[pmax(last, 1)])
  paste0(fmt_count(n), suffix)
}

# Statistic names in backticks, for a sentence. A test of every pair of 30
# species has hundreds of statistics: past `max` names the rest are counted.
code_list <- function(names, max = 6) some_of(paste0("`", names, "`"), max)

# The first `max` of some words, and how many more there are.
some_of <- function(words, max) {
  shown <- utils::head(words, max)
  more <- length(words) - length(shown)
  paste0(paste(shown, collapse = ", "), if (more > 0) sprintf(" and %s more", fmt_count(more)))
}

# Counts of several statistics: each when they are few, else their range.
count_list <- function(v, max = 6) {
  v <- round(v)
  if (length(v) <= max) {
    return(paste(fmt_count(v), collapse = ", "))
  }
  sprintf("%s to %s", fmt_count(min(v)), fmt_count(max(v)))
}

# A potential scale reduction with the digits that show which side of `limit`
# it is on: 1.1004 is "1.1004", not a "1.10" that reads as the limit itself.
fmt_psrf <- function(v, limit = psrf_limit) {
  vapply(v, function(r) {
    if (is.na(r)) {
      return("NA")
    }
    d <- 2
    while (d < 8 && r > limit && as.double(sprintf("%.*f", d, r)) <= limit) d <- d + 1
    sprintf("%.*f", d, r)
  }, "")
}

# A level or a chance as users write it: 0.0005, not 5e-04.
fmt_plain <- function(x) format(x, scientific = FALSE, drop0trailing = TRUE)

# "1 null matrix", "999 null matrices".
null_matrices_phrase <- function(n, kind = "") {
  sprintf("%s %snull %s", fmt_count(n), kind, if (n == 1) "matrix" else "matrices")
}
