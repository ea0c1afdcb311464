# Boundary fuzzing of morvane's five .Call routines.
#
# Every case draws random arguments (every R type, lengths 0, 1 and more, matrices of
# 0, 1 and many rows or columns, malformed `dim` attributes, iteration counts and
# weight matrices of every kind, option strings near the accepted words), calls one
# routine and checks the outcome against a model of the routine's contract:
#
#   * an error must be an ordinary R error whose message is the one the model
#     predicts for these arguments (conversion messages, invalid swaps, weight
#     errors), and it must leave R's generator state as it found it;
#   * a degenerate call must return the (converted) input object itself;
#   * any other call must return a fresh integer matrix of the input's shape whose
#     only attribute is `dim` and which keeps the category counts the algorithm
#     promises (columns for c0cat, rows for r0cat, both for the swap family); the
#     index form must be a permutation of the cell numbers that agrees with the
#     value form drawn from the same seed, and a call repeated from the same seed
#     must give the same matrix;
#   * every argument must serialize to the same bytes after the call as before;
#   * the only warnings allowed are R's own coercion warnings.
#
# The cases run in child R processes, one per batch and each under a time limit, so
# that a crash or a hang is caught and reported with the seed of the case that
# caused it; the batch then carries on after that case. Case k of a run with seed S
# uses the seed S + k, and `--replay SEED` reruns that one case in this process and
# prints its arguments and outcome.
#
# Usage (the package must be installed, for example by `bash tools/test.sh`):
#   Rscript tools/fuzz.R [--cases N] [--seed S] [--batch B] [--jobs J]
#                        [--timeout SECONDS] [--lib DIR] [--long]
#   Rscript tools/fuzz.R --inline [--cases N] [--seed S] [--max-work W] [--lib DIR]
#   Rscript tools/fuzz.R --replay SEED [--lib DIR]
#
# --inline runs the cases in this process (for valgrind and the sanitizers, which
# watch one process); --long runs 100000 cases; --calls is another name for
# --cases. `--crash-at SEED` and `--hang-at SEED` make the child process die or hang
# at that case, to see the harness report it and carry on. The closing line reads
# "fuzz: N cases, N .Call invocations, N findings" and the exit status is 1 when
# there is a finding.

source(file.path(dirname(c(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)),
                           commandArgs(FALSE)[match("-f", commandArgs(FALSE)) + 1])[1]), "common.R"))

settings <- list(
  cases = as.numeric(opt("--cases", opt("--calls", if (flag("--long")) 100000 else 2000))),
  seed = as.numeric(opt("--seed", 20240601)),
  batch = as.numeric(opt("--batch", 500)),
  jobs = as.integer(opt("--jobs", NA)),  # NA: up to 2, as the machine has cores
  timeout = as.numeric(opt("--timeout", 300)),
  max_work = as.numeric(opt("--max-work", 2e6)),
  lib = opt("--lib", ""),
  out = opt("--out", ""),
  # Self-test of the harness: the child crashes, or hangs, at these case seeds.
  crash_at = as.numeric(opt("--crash-at", NA)),
  hang_at = as.numeric(opt("--hang-at", NA))
)

load_package <- function() {
  use_lib(settings$lib)
  suppressPackageStartupMessages(loadNamespace("morvane"))
  invisible(NULL)
}

# ---------------------------------------------------------------------------------
# Argument generators. All draws use R's generator, seeded per case.

INT_MAX <- .Machine$integer.max

setClass("FuzzS4", representation(x = "numeric"))
setClass("FuzzMatrix", contains = "matrix")

pick <- function(...) {
  choices <- list(...)
  choices[[sample.int(length(choices), 1)]]
}
chance <- function(p) runif(1) < p

# An object with the given `dim`, bypassing the checks of `dim<-`: R never makes such
# objects itself, but corrupt serialized data (or C code) can.
raw_dim <- function(x, dim) {
  attributes(x) <- NULL
  for (tag in c("dzz", "dqq", "dxj")) {
    attr(x, tag) <- dim
    s <- serialize(x, NULL, xdr = TRUE, version = 2)
    at <- grepRaw(charToRaw(tag), s, fixed = TRUE, all = TRUE)
    if (length(at) == 1) {
      s[at:(at + 2)] <- charToRaw("dim")
      return(unserialize(s))
    }
    attr(x, tag) <- NULL
  }
  x
}

gen_extent <- function() {
  pick(0L, 1L, 2L, 2L, 3L, 3L, 4L, 5L, sample(6:12, 1), sample(13:40, 1))
}

gen_categories <- function(n) {
  k <- pick(1L, 2L, 2L, 3L, 3L, 4L, sample(5:12, 1), max(1L, n))
  pool <- pick(
    seq_len(k),
    seq_len(k) - 1L,
    sample(c(-5:5, NA_integer_, INT_MAX, -INT_MAX, 1000000L), min(k, 14)),
    sample.int(1e6, k)
  )
  pool[sample.int(length(pool), n, replace = TRUE)]
}

gen_matrix_values <- function(nr, nc) {
  n <- nr * nc
  v <- gen_categories(n)
  m <- matrix(v, nr, nc)
  if (chance(0.1)) dimnames(m) <- list(sprintf("r%d", seq_len(nr)), sprintf("c%d", seq_len(nc)))
  if (chance(0.05)) attr(m, "note") <- "extra attribute"
  m
}

gen_mat <- function() {
  nr <- gen_extent()
  nc <- gen_extent()
  # Mostly matrices the routines accept, so that the results get checked too.
  kinds <- c(integer = 55, double = 8, logical = 4, complex = 3, raw = 2, factor = 2,
             S4matrix = 2, altrep = 2, classed = 2, malformed = 5, tall = 1,
             character = 1, list = 1, data.frame = 1, vector = 2, "NULL" = 1,
             environment = 1, "function" = 1, builtin = 0.5, S4 = 1, array3 = 1,
             array1 = 1, symbol = 0.5, call = 0.5)
  kind <- sample(names(kinds), 1, prob = kinds)
  switch(kind,
    integer = gen_matrix_values(nr, nc),
    double = {
      m <- gen_matrix_values(nr, nc)
      storage.mode(m) <- "double"
      n <- length(m)
      if (n > 0 && chance(0.7)) {
        k <- sample.int(n, min(n, sample.int(3, 1)))
        m[k] <- sample(c(NA, NaN, Inf, -Inf, 1.5, -2.7, 1e10, -1e10, -0, 2^31,
                         -2^31, 2^31 - 1), length(k), replace = TRUE)
      }
      m
    },
    logical = matrix(sample(c(TRUE, FALSE, NA), nr * nc, TRUE), nr, nc),
    complex = {
      m <- gen_matrix_values(nr, nc)
      storage.mode(m) <- "complex"
      if (length(m) > 0 && chance(0.5)) m[1] <- complex(real = 1, imaginary = 2)
      m
    },
    raw = matrix(as.raw(sample(0:3, nr * nc, TRUE)), nr, nc),
    character = matrix(as.character(gen_categories(nr * nc)), nr, nc),
    list = matrix(as.list(gen_categories(nr * nc)), nr, nc),
    factor = {
      f <- factor(sample(letters[1:3], nr * nc, TRUE))
      dim(f) <- c(nr, nc)
      f
    },
    data.frame = as.data.frame(gen_matrix_values(max(nr, 1L), max(nc, 1L))),
    vector = gen_categories(nr),
    "NULL" = NULL,
    environment = pick(new.env(), globalenv(), emptyenv()),
    "function" = function(x) x,
    builtin = sum,
    S4 = new("FuzzS4", x = 1),
    S4matrix = new("FuzzMatrix", gen_matrix_values(nr, nc)),
    altrep = {
      x <- seq_len(nr * nc)
      dim(x) <- c(nr, nc)
      x
    },
    array3 = array(gen_categories(nr * nc * 2L), c(nr, nc, 2L)),
    array1 = array(gen_categories(nr), nr),
    malformed = {
      len <- pick(0L, 1L, 4L, 6L, 12L)
      base <- pick(gen_categories(len), as.double(gen_categories(len)))
      raw_dim(base, pick(c(3L, 4L), c(2L, 3L), c(-2L, -3L), c(2L, -3L), c(-3L, 2L),
                         c(5L, -1L), c(NA_integer_, 2L), c(3L, NA_integer_),
                         c(100000L, 100000L), c(0L, 5L), c(5L, 0L), c(1L, 7L),
                         c(2, 3), len, c(1L, len, 1L), integer(0)))
    },
    tall = matrix(gen_categories(65537L * min(nc, 2L)), 65537L, min(nc, 2L)),
    symbol = quote(x),
    call = quote(f(x, y)),
    classed = structure(gen_matrix_values(nr, nc), class = "fuzzclass")
  )
}

gen_n_iter <- function() {
  if (chance(0.8)) {
    return(pick(sample.int(30, 1), sample.int(30, 1), sample.int(300, 1), 1L,
                as.double(sample.int(20, 1)) + 0.9, TRUE, complex(real = sample.int(10, 1)),
                as.raw(sample.int(10, 1)), factor("a"), matrix(3L),
                structure(4L, class = "fuzzclass")))
  }
  pick(
    0L, -1L, -sample.int(1e6, 1), NA_integer_, INT_MAX, -0.5, 0.5, NaN, NA_real_, Inf,
    -Inf, 1e10, -1e10, 2^31, FALSE, NA, complex(real = 3, imaginary = 1), as.raw(0),
    "3", NA_character_, NULL, integer(0), 1:2, c(2.5, 1), list(3L), factor(c("b", "a")),
    new.env(), function() 1, new("FuzzS4", x = 3), data.frame(a = 2L)
  )
}

near_words <- function(word) {
  c(word, word, word, toupper(word), paste0(word, " "), paste0(" ", word),
    substr(word, 1, nchar(word) - 1), paste0(word, "s"),
    paste0(toupper(substr(word, 1, 1)), substring(word, 2)), "")
}

gen_output <- function() {
  if (chance(0.93)) {
    return(sample(c(near_words("index"), "values", "values", "value", "indices"), 1))
  }
  pick(NA_character_, character(0), c("index", "index"), 1, 1L, TRUE, NULL,
       list("index"), factor("index"), as.raw(1), "\u00efndex", strrep("index", 200),
       quote(index), new.env())
}

gen_swaps <- function() {
  if (chance(0.8)) return(sample(c("vertical", "horizontal", "alternating"), 1))
  if (chance(0.6)) {
    return(sample(c(near_words("vertical"), near_words("horizontal"),
                    near_words("alternating"), "alternate", "both"), 1))
  }
  pick(NA_character_, character(0), c("vertical", "horizontal"), 2, TRUE, NULL,
       list("vertical"), factor("vertical"), "vertical\u00e9")
}

gen_weight <- function(n) {
  if (chance(0.5)) return(NULL)
  n <- max(n, 0L)
  if (n > 100) return(pick(matrix(runif(4), 2, 2), matrix(1, 1, 1), matrix(numeric(0), 0, 0)))
  sq <- function(nr = n, nc = n, gen = function(k) runif(k)) matrix(gen(nr * nc), nr, nc)
  upper_cell <- function(m) {
    if (nrow(m) < 2 || ncol(m) < 2) return(NULL)
    i <- sample.int(min(nrow(m), ncol(m)) - 1L, 1)
    c(i, sample(seq.int(i + 1L, ncol(m)), 1))
  }
  kinds <- c(uniform = 12, integers = 4, zeros = 2, one = 2, special = 3, neg_upper = 2,
             neg_lower = 2, bigger = 3, smaller = 2, empty = 2, one_by_one = 1, int = 2,
             logical = 1, complex = 1, raw = 1, character = 1, vector = 1, list = 0.5,
             data.frame = 0.5, environment = 0.5, "function" = 0.5, S4 = 0.5,
             factor = 0.5, malformed = 2)
  kind <- sample(names(kinds), 1, prob = kinds)
  switch(kind,
    uniform = sq(),
    integers = sq(gen = function(k) sample(0:3, k, TRUE) + 0),
    zeros = sq(gen = function(k) numeric(k)),
    one = {
      m <- sq(gen = function(k) numeric(k))
      u <- upper_cell(m)
      if (!is.null(u)) m[u[1], u[2]] <- 1
      m
    },
    special = {
      m <- sq()
      if (length(m)) m[sample.int(length(m), 1)] <- sample(c(NA, NaN, Inf, 1e308, -0), 1)
      m
    },
    neg_upper = {
      m <- sq()
      u <- upper_cell(m)
      if (!is.null(u)) m[u[1], u[2]] <- -1
      m
    },
    neg_lower = {
      m <- sq()
      if (n >= 1) diag(m) <- -1
      if (n >= 2) m[2, 1] <- -5
      m
    },
    bigger = sq(n + sample.int(3, 1), n + sample.int(3, 1)),
    smaller = pick(sq(max(n - 1L, 0L), n), sq(n, max(n - 1L, 0L)), sq(1L, 1L)),
    empty = pick(matrix(numeric(0), 0, 0), matrix(numeric(0), 0, n)),
    one_by_one = matrix(runif(1), 1, 1),
    int = matrix(sample(0:5, n * n, TRUE), n, n),
    logical = matrix(sample(c(TRUE, FALSE, NA), n * n, TRUE), n, n),
    complex = matrix(complex(real = runif(n * n), imaginary = sample(0:1, n * n, TRUE)),
                     n, n),
    raw = matrix(as.raw(sample(0:3, n * n, TRUE)), n, n),
    character = matrix(as.character(runif(n * n)), n, n),
    vector = runif(n * n),
    list = list(sq()),
    data.frame = as.data.frame(sq(max(n, 1L), max(n, 1L))),
    environment = new.env(),
    "function" = function() NULL,
    S4 = new("FuzzS4", x = 1),
    factor = factor(letters[seq_len(max(n, 1L))]),
    malformed = raw_dim(runif(pick(1L, 3L, n * n)),
                        pick(c(n, n), c(n + 5L, n + 5L), c(-n, n), c(n, -1L), n))
  )
}

ROUTINES <- c("c0cat", "r0cat", "curvecat", "swapcat", "tswapcat")

gen_case <- function(seed) {
  set.seed(seed)
  routine <- sample(ROUTINES, 1)
  mat <- gen_mat()
  nr <- tryCatch(as.integer(dim(mat)[1]), error = function(e) 0L)
  nc <- tryCatch(as.integer(dim(mat)[2]), error = function(e) 0L)
  if (length(nr) != 1 || is.na(nr)) nr <- 0L
  if (length(nc) != 1 || is.na(nc)) nc <- 0L
  # list() keeps NULL arguments, which `args$x <- NULL` would drop.
  args <- if (routine %in% c("c0cat", "r0cat")) {
    list(mat = mat, n_iter = gen_n_iter(), output = gen_output())
  } else {
    list(mat = mat, n_iter = gen_n_iter(), swaps = gen_swaps(), output = gen_output(),
         wt_row = gen_weight(nr), wt_col = gen_weight(nc))
  }
  if (chance(0.01)) args <- args[-length(args)]  # a wrong number of arguments
  list(seed = seed, routine = routine, args = args)
}

# ---------------------------------------------------------------------------------
# The model of the routines' contract.

rlength <- function(x) if (is.environment(x)) length(ls(x, all.names = TRUE)) else length(x)
coercible <- function(x) typeof(x) %in% c("logical", "integer", "double", "complex", "raw")
is_matrix_dim <- function(x) {
  d <- attr(x, "dim", exact = TRUE)
  is.integer(d) && length(d) == 2
}

fail <- function(msg) structure(list(msg = msg), class = "predicted_error")
is_fail <- function(x) inherits(x, "predicted_error")

as_string <- function(x) {
  if (typeof(x) != "character" || rlength(x) != 1) {
    return(fail(sprintf("Expecting a single string value: [type=%s; extent=%d].",
                        typeof(x), rlength(x))))
  }
  enc2native(x[[1]])
}

as_int <- function(x) {
  if (rlength(x) != 1) return(fail(sprintf("Expecting a single value: [extent=%d].", rlength(x))))
  if (!coercible(x)) {
    return(fail(sprintf("Not compatible with requested type: [type=%s; target=integer].",
                        typeof(x))))
  }
  y <- unclass(x)
  attributes(y) <- NULL
  if (isS4(y)) y <- asS4(y, FALSE)
  suppressWarnings(as.integer(y))
}

# The converted object as the routine sees it: coerced to `target`, attributes kept.
as_matrix_of <- function(x, target) {
  if (!coercible(x)) {
    return(fail(sprintf("Not compatible with requested type: [type=%s; target=%s].",
                        typeof(x), target)))
  }
  if (typeof(x) != target) {
    if (is.factor(x)) x <- unclass(x)  # only weights get here, and only values matter
    x <- suppressWarnings(`storage.mode<-`(x, target))
  }
  if (!is_matrix_dim(x)) return(fail("Not a matrix."))
  x
}

dims_of <- function(x) {
  d <- attr(x, "dim", exact = TRUE)
  c(d[[1]], d[[2]])
}

well_shaped <- function(x) {
  d <- dims_of(x)
  !anyNA(d) && all(d >= 0) && as.double(d[1]) * d[2] == length(x)
}

n_pairs <- function(n) as.double(n) * (n - 1) / 2

# A sampler from a weight argument, or the error its construction raises.
weight_sampler <- function(w, n) {
  if (is.null(w)) return("uniform")
  W <- as_matrix_of(w, "double")
  if (is_fail(W)) return(W)
  if (!well_shaped(W)) return(fail("Not a matrix."))
  d <- dims_of(W)
  if (d[1] == 0) return("uniform")
  if (n_pairs(n) > INT_MAX) return(fail("Too many items for a weight matrix."))
  if (n >= 2 && (d[1] < n || d[2] < n)) {
    return(fail(sprintf("Weight matrix must be at least %d x %d.", n, n)))
  }
  if (n >= 2) {
    block <- W[seq_len(n), seq_len(n), drop = FALSE]
    up <- block[upper.tri(block)]
    if (any(!is.na(up) & up < 0)) return(fail("Weight matrix contains negative values."))
  }
  "weighted"
}

# What a case must produce: an error message, the input itself, or a result with the
# properties listed.
predict <- function(case) {
  a <- case$args
  r <- case$routine
  pair <- !r %in% c("c0cat", "r0cat")
  want <- if (pair) 6L else 3L
  if (length(a) != want) {
    return(fail(sprintf("Incorrect number of arguments (%d), expecting %d for '_morvane_%s_cpp'",
                        length(a), want, r)))
  }
  output <- as_string(a$output)
  if (is_fail(output)) return(output)
  if (pair) {
    swaps <- as_string(a$swaps)
    if (is_fail(swaps)) return(swaps)
  }
  n_iter <- as_int(a$n_iter)
  if (is_fail(n_iter)) return(n_iter)
  mat <- as_matrix_of(a$mat, "integer")
  if (is_fail(mat)) return(mat)
  d <- dims_of(mat)
  nr <- d[1]
  nc <- d[2]
  if (is.na(n_iter)) n_iter <- -INT_MAX - 1  # R's NA arrives as the most negative integer
  nr0 <- if (is.na(nr)) -INT_MAX - 1 else nr
  nc0 <- if (is.na(nc)) -INT_MAX - 1 else nc
  degenerate <- switch(r,
    c0cat = , r0cat = nr0 == 0 || n_iter < 1 || nc0 == 0,
    curvecat = n_iter <= 0 || nr0 <= 1,
    n_iter <= 0 || nr0 <= 1 || nc0 <= 1
  )
  if (degenerate) return(list(kind = "input", object = mat))
  if (!well_shaped(mat)) return(fail("Not a matrix."))
  if (as.double(nr) * nc > INT_MAX) return(fail("Matrix has more than 2147483647 cells."))
  index <- identical(output, "index")
  res <- list(kind = "result", routine = r, nrow = nr, ncol = nc, index = index,
              values = matrix(as.vector(unclass(mat)), nr, nc), n_iter = n_iter)
  if (pair) {
    if (!swaps %in% c("vertical", "horizontal", "alternating")) {
      return(fail("Invalid swaps parameter. Must be 'vertical', 'horizontal', or 'alternating'."))
    }
    res$mode <- swaps
    need <- switch(swaps, vertical = "row", horizontal = "col", alternating = c("row", "col"))
    for (s in need) {
      smp <- if (s == "row") weight_sampler(a$wt_row, nr) else weight_sampler(a$wt_col, nc)
      if (is_fail(smp)) return(smp)
    }
    res$runs <- r != "curvecat" || swaps == "vertical" || nc >= 2
  }
  res
}

# Work a case would do, so that cases stay quick; iteration counts are lowered to fit.
bound_work <- function(case, max_work) {
  p <- predict(case)
  if (is_fail(p) || !identical(p$kind, "result") || case$routine %in% c("c0cat", "r0cat")) {
    return(case)
  }
  per_iter <- switch(case$routine,
    swapcat = 1,
    tswapcat = as.double(p$nrow) * p$ncol,
    curvecat = max(p$nrow, p$ncol) + 1
  )
  if (p$n_iter * per_iter > max_work) {
    k <- max(1, floor(max_work / per_iter * runif(1)))
    case$args$n_iter <- switch(typeof(case$args$n_iter),
      double = as.double(k), complex = complex(real = k), as.integer(k))
  }
  case
}

# ---------------------------------------------------------------------------------
# Running and checking one case.

ALLOWED_WARNINGS <- c("imaginary parts discarded in coercion",
                      "NAs introduced by coercion to integer range",
                      "NAs introduced by coercion")

call_routine <- function(routine, args) {
  do.call(call_routine_by_name, c(list(routine), unname(args)), quote = TRUE)
}

invoke <- function(routine, args, seed) {
  set.seed(seed)
  warnings <- character(0)
  value <- withCallingHandlers(
    tryCatch(call_routine(routine, args), error = function(e) e),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(value = value, warnings = warnings, rng = .Random.seed)
}

# The same call left by its first warning, as tryCatch(warning = ) or options(warn = 2)
# leave it: a long jump out of the middle of the routine, which must release what it
# holds (the sanitizers' leak check sees it if not).
invoke_exit_on_warning <- function(routine, args, seed) {
  set.seed(seed)
  tryCatch(call_routine(routine, args), warning = function(w) w, error = function(e) e)
}

# Whether every row (or column) of a holds the same values, with the same counts, as
# that of b: one sort of (line, value) keys, NA as the smallest value.
same_multisets <- function(a, b, by) {
  key <- function(m) {
    line <- if (by == "row") row(m) else col(m)
    v <- as.double(m)
    v[is.na(v)] <- -2^31
    sort(line * 2^33 + v)
  }
  identical(key(a), key(b))
}

check_result <- function(p, out) {
  problems <- character(0)
  bad <- function(...) problems <<- c(problems, paste0(...))
  if (!is.integer(out) || !is.matrix(out)) return("result is not an integer matrix")
  if (!identical(attributes(out), list(dim = c(p$nrow, p$ncol)))) {
    bad("attributes are not dim = c(", p$nrow, ", ", p$ncol, ") alone")
    return(problems)
  }
  keeps <- switch(p$routine, c0cat = "col", r0cat = "row", c("row", "col"))
  values <- out
  if (p$index) {
    n <- p$nrow * p$ncol
    if (!identical(sort(as.vector(out)), seq_len(n))) return("index form is not a permutation")
    numbers <- matrix(seq_len(n), p$nrow, p$ncol)
    stay <- switch(p$routine,
      c0cat = "col", r0cat = "row",
      curvecat = switch(p$mode, vertical = "col", horizontal = "row", character(0)),
      switch(p$mode, vertical = "col", horizontal = "row", character(0))
    )
    for (s in stay) {
      if (!same_multisets(out, numbers, s)) bad("index form moves cells out of their ", s)
    }
    values <- matrix(p$values[as.vector(out)], p$nrow, p$ncol)
  }
  for (s in keeps) {
    if (!same_multisets(values, p$values, s)) bad("category counts of some ", s, " changed")
  }
  if (isFALSE(p$runs) && !identical(values, p$values)) bad("a run without iterations changed the matrix")
  problems
}

run_case <- function(case) {
  p <- predict(case)
  before <- lapply(case$args, serialize, connection = NULL)
  set.seed(case$seed)
  rng_before <- .Random.seed
  got <- invoke(case$routine, case$args, case$seed)
  calls <- 1L
  problems <- character(0)
  bad <- function(...) problems <<- c(problems, paste0(...))

  after <- lapply(case$args, serialize, connection = NULL)
  if (!identical(before, after)) {
    bad("argument(s) changed by the call: ",
        paste(names(before)[!mapply(identical, before, after)], collapse = ", "))
  }
  extra <- setdiff(got$warnings, ALLOWED_WARNINGS)
  if (length(extra)) bad("unexpected warning: ", paste(unique(extra), collapse = " | "))

  if (length(got$warnings)) {
    w <- invoke_exit_on_warning(case$routine, case$args, case$seed)
    calls <- calls + 1L
    if (!inherits(w, "warning") || !identical(conditionMessage(w), got$warnings[[1]])) {
      bad("a call left by its first warning did not end with that warning")
    }
    if (!identical(before, lapply(case$args, serialize, connection = NULL))) {
      bad("argument(s) changed by a call left by a warning")
    }
  }

  v <- got$value
  if (inherits(v, "error")) {
    outcome <- paste("error:", conditionMessage(v))
    if (!inherits(v, "simpleError") && !identical(tail(class(v), 3), c("C++Error", "error", "condition"))) {
      bad("error of unexpected class ", paste(class(v), collapse = "/"))
    }
    if (!is_fail(p)) {
      bad("unexpected error '", conditionMessage(v), "' where the model expects ",
          if (identical(p$kind, "input")) "the input back" else "a result")
    } else if (!identical(conditionMessage(v), p$msg)) {
      bad("error '", conditionMessage(v), "' where the model expects '", p$msg, "'")
    }
    if (!identical(got$rng, rng_before)) bad("a failing call advanced R's generator")
  } else if (is_fail(p)) {
    outcome <- "result where an error was expected"
    bad("returned a value where the model expects the error '", p$msg, "'")
  } else if (p$kind == "input") {
    outcome <- "input returned"
    if (!identical(v, p$object)) bad("a degenerate call did not return the input itself")
    if (!identical(got$rng, rng_before)) bad("a degenerate call advanced R's generator")
  } else {
    outcome <- if (p$index) "index form" else "value form"
    problems <- c(problems, check_result(p, v))
    if (!length(problems)) {
      # The same seed must give the same matrix, and the two output forms must
      # describe the same rearrangement.
      again <- invoke(case$routine, case$args, case$seed)
      calls <- calls + 1L
      if (!identical(again$value, v)) bad("a call repeated from the same seed differed")
      if (p$index) {
        args2 <- case$args
        args2$output <- "values"
        other <- invoke(case$routine, args2, case$seed)
        calls <- calls + 1L
        if (!identical(other$value, matrix(p$values[as.vector(v)], p$nrow, p$ncol))) {
          bad("the value form does not match the index form of the same seed")
        }
      }
    }
  }
  list(outcome = outcome, problems = problems, calls = calls)
}

describe_args <- function(case) {
  txt <- vapply(names(case$args), function(nm) {
    x <- case$args[[nm]]
    s <- tryCatch(paste(deparse(x, nlines = 3, width.cutoff = 200), collapse = " "),
                  error = function(e) "<not deparsable>")
    if (nchar(s) > 300) s <- paste0(substr(s, 1, 300), "...")
    sprintf("%s = %s", nm, s)
  }, "")
  paste(txt, collapse = "; ")
}

outcome_key <- function(routine, outcome) {
  paste(routine, gsub("\\b[0-9]+\\b", "N", outcome), sep = "\t")
}

# ---------------------------------------------------------------------------------
# The chain entry, through null_matrices(): every fourth case seed also makes a
# chain of valid arguments, whose samples (and the generator state after them)
# must be those of the routine calls it stands for, made from the same seed.

gen_chain_case <- function(seed) {
  set.seed(seed + 7e8)
  algorithm <- sample(ROUTINES, 1)
  nr <- pick(1L, 2L, 3L, sample(4:8, 1), sample(9:25, 1))
  nc <- pick(1L, 2L, 3L, sample(4:8, 1), sample(9:25, 1))
  x <- gen_matrix_values(nr, nc)
  attr(x, "note") <- NULL
  sequential <- algorithm %in% c("curvecat", "swapcat", "tswapcat")
  weight <- function(n) if (sequential && chance(0.3)) matrix(runif(n * n), n)
  list(seed = seed, routine = "chain", algorithm = algorithm, x = x,
       nsim = sample.int(5, 1), burnin = if (sequential) sample(0:30, 1) else 0L,
       thin = if (sequential) sample.int(12, 1) else 1L,
       swaps = sample(c("vertical", "horizontal", "alternating"), 1),
       output = sample(c("values", "index"), 1), wt_row = weight(nr), wt_col = weight(nc))
}

# The chain made of routine calls: burnin steps, then thin before every sample
# (c0cat and r0cat: every sample from x), in the case's output form.
replay_chain_case <- function(case) {
  a <- case$algorithm
  cur <- unname(case$x)
  idx <- seq_along(cur)
  call <- function(m, n, output) {
    if (a %in% c("c0cat", "r0cat")) return(call_routine_by_name(a, m, n, output))
    call_routine_by_name(a, m, n, case$swaps, output, case$wt_row, case$wt_col)
  }
  # A degenerate call hands back its input, in the value form even when the
  # index form was asked for: it moves nothing.
  still <- function(n) {
    d <- dim(cur)
    n < 1 || switch(a, curvecat = d[1] <= 1, d[1] <= 1 || d[2] <= 1)
  }
  step <- function(n) {
    if (case$output == "values") return(cur <<- call(cur, n, "values"))
    if (still(n)) return(matrix(idx, nrow(cur)))
    moved <- as.vector(call(cur, n, "index"))
    cur <<- matrix(cur[moved], nrow(cur))
    idx <<- idx[moved]
    matrix(idx, nrow(cur))
  }
  if (!a %in% c("c0cat", "r0cat")) {
    if (case$burnin > 0) step(case$burnin)
    return(lapply(seq_len(case$nsim), function(k) step(case$thin)))
  }
  lapply(seq_len(case$nsim), function(k) {
    call(unname(case$x), 1L, case$output)
  })
}

run_chain_case <- function(case) {
  args <- list(case$x, case$nsim, case$algorithm, burnin = case$burnin, thin = case$thin,
               output = case$output, progress = FALSE)
  if (case$algorithm %in% c("curvecat", "swapcat", "tswapcat")) {
    args <- c(args, list(swaps = case$swaps, wt_row = case$wt_row, wt_col = case$wt_col))
  }
  set.seed(case$seed)
  got <- tryCatch(suppressWarnings(do.call(morvane::null_matrices, args)),
                  error = function(e) e)
  rng <- .Random.seed
  if (inherits(got, "error")) {
    return(list(outcome = "error", calls = 1L,
                problems = paste("null_matrices() failed:", conditionMessage(got))))
  }
  set.seed(case$seed)
  want <- replay_chain_case(case)
  problems <- character(0)
  samples <- lapply(seq_len(dim(got)[3]), function(k) {
    m <- got[, , k, drop = FALSE]
    matrix(as.vector(m), nrow(case$x))
  })
  # The value form's samples hold x's values; compare them as x's storage type.
  if (case$output == "values") samples <- lapply(samples, function(m) `storage.mode<-`(m, "integer"))
  if (!identical(samples, want)) problems <- "the chain's samples differ from the routine calls'"
  if (!identical(rng, .Random.seed)) problems <- c(problems, "the chain drew otherwise than the routine calls")
  list(outcome = paste(case$algorithm, case$output), calls = 1L + case$nsim, problems = problems)
}

# Runs cases first .. last in this process; with a progress file, records the seed
# of each case before running it, so a parent can tell which case crashed.
run_cases <- function(first, last, progress = "") {
  tally <- list()
  findings <- character(0)
  calls <- 0
  for (seed in seq(first, last)) {
    if (nzchar(progress)) cat(seed, "\n", file = progress, append = TRUE)
    if (seed %in% settings$crash_at) tools::pskill(Sys.getpid(), 11L)  # SIGSEGV
    if (seed %in% settings$hang_at) repeat Sys.sleep(1)
    case <- bound_work(gen_case(seed), settings$max_work)
    res <- tryCatch(run_case(case), error = function(e) {
      list(outcome = "checker failed", calls = 1L,
           problems = paste("the checks themselves failed:", conditionMessage(e)))
    })
    key <- outcome_key(case$routine, res$outcome)
    tally[[key]] <- (if (is.null(tally[[key]])) 0 else tally[[key]]) + 1
    calls <- calls + res$calls
    if (length(res$problems)) {
      findings <- c(findings, sprintf("seed %.0f (%s): %s\n    %s\n    replay: Rscript tools/fuzz.R --replay %.0f",
                                      seed, case$routine, paste(res$problems, collapse = "; "),
                                      describe_args(case), seed))
    }
    if (seed %% 4 == 0) {
      chain <- gen_chain_case(seed)
      res <- tryCatch(run_chain_case(chain), error = function(e) {
        list(outcome = "checker failed", calls = 1L,
             problems = paste("the checks themselves failed:", conditionMessage(e)))
      })
      key <- outcome_key("chain", res$outcome)
      tally[[key]] <- (if (is.null(tally[[key]])) 0 else tally[[key]]) + 1
      calls <- calls + res$calls
      if (length(res$problems)) {
        findings <- c(findings, sprintf("seed %.0f (chain of %s): %s\n    replay: Rscript tools/fuzz.R --replay %.0f",
                                        seed, chain$algorithm, paste(res$problems, collapse = "; "), seed))
      }
    }
  }
  list(cases = last - first + 1, calls = calls, tally = unlist(tally), findings = findings)
}

merge_results <- function(parts) {
  tally <- list()
  for (p in parts) for (k in names(p$tally)) {
    tally[[k]] <- (if (is.null(tally[[k]])) 0 else tally[[k]]) + p$tally[[k]]
  }
  list(cases = sum(vapply(parts, `[[`, 0, "cases")),
       calls = sum(vapply(parts, `[[`, 0, "calls")),
       tally = unlist(tally),
       findings = unlist(lapply(parts, `[[`, "findings")))
}

report <- function(res, elapsed) {
  cat("\nOutcomes by routine:\n")
  if (length(res$tally)) {
    keys <- sort(names(res$tally))
    for (k in keys) cat(sprintf("  %7.0f  %s\n", res$tally[[k]], sub("\t", "  ", k)))
  }
  if (length(res$findings)) {
    cat("\nFindings:\n")
    cat(paste0("  ", res$findings), sep = "\n")
  }
  cat(sprintf("\nfuzz: %.0f cases, %.0f .Call invocations, %d findings (%.0f s)\n",
              res$cases, res$calls, length(res$findings), elapsed))
}

# ---------------------------------------------------------------------------------
# Batches in child processes.

rscript <- file.path(R.home("bin"), "Rscript")

run_batch <- function(first, last) {
  parts <- list()
  while (first <= last) {
    dir <- tempfile("fuzz-batch-")
    dir.create(dir)
    progress <- file.path(dir, "progress")
    out <- file.path(dir, "result.rds")
    file.create(progress)
    child_args <- c("--vanilla", shQuote(script_path), "--child",
                    "--from", format(first, scientific = FALSE),
                    "--to", format(last, scientific = FALSE),
                    "--progress", shQuote(progress), "--out", shQuote(out),
                    "--max-work", format(settings$max_work, scientific = FALSE),
                    if (nzchar(settings$lib)) c("--lib", shQuote(settings$lib)),
                    if (!is.na(settings$crash_at)) c("--crash-at", settings$crash_at),
                    if (!is.na(settings$hang_at)) c("--hang-at", settings$hang_at))
    log <- file.path(dir, "log")
    status <- suppressWarnings(system2(rscript, child_args, stdout = log, stderr = log,
                                       timeout = settings$timeout))
    if (status == 0 && file.exists(out)) {
      parts[[length(parts) + 1]] <- readRDS(out)
      unlink(dir, recursive = TRUE)
      break
    }
    seen <- suppressWarnings(as.numeric(readLines(progress)))
    culprit <- if (length(seen)) seen[[length(seen)]] else first
    what <- if (status == 124) "timed out" else sprintf("crashed (exit status %d)", status)
    tail_log <- tail(readLines(log, warn = FALSE), 8)
    case <- bound_work(gen_case(culprit), settings$max_work)
    parts[[length(parts) + 1]] <- list(
      cases = culprit - first + 1, calls = culprit - first + 1,
      tally = setNames(1, outcome_key(case$routine, what)),
      findings = sprintf(paste0("seed %.0f (%s): the child R process %s\n    %s\n",
                                "    last output: %s\n    replay: Rscript tools/fuzz.R --replay %.0f"),
                         culprit, case$routine, what, describe_args(case),
                         paste(tail_log, collapse = " | "), culprit))
    unlink(dir, recursive = TRUE)
    first <- culprit + 1
  }
  merge_results(parts)
}

main <- function() {
  if (flag("--child")) {
    load_package()
    res <- run_cases(as.numeric(opt("--from", NA)), as.numeric(opt("--to", NA)),
                     opt("--progress", ""))
    saveRDS(res, settings$out)
    return(invisible())
  }
  if (flag("--replay")) {
    load_package()
    seed <- as.numeric(opt("--replay", NA))
    case <- bound_work(gen_case(seed), settings$max_work)
    cat("routine:", case$routine, "\n")
    str(case$args)
    res <- run_case(case)
    cat("outcome:", res$outcome, "\n")
    if (length(res$problems)) cat("problems:", res$problems, sep = "\n  ")
    if (seed %% 4 == 0) {
      chain <- gen_chain_case(seed)
      cat("chain:", chain$algorithm, "\n")
      str(chain[-1])
      res <- run_chain_case(chain)
      cat("outcome:", res$outcome, "\n")
      if (length(res$problems)) cat("problems:", res$problems, sep = "\n  ")
    }
    return(invisible())
  }
  start <- Sys.time()
  first <- settings$seed
  last <- settings$seed + settings$cases - 1
  if (flag("--inline")) {
    load_package()
    res <- run_cases(first, last)
  } else {
    starts <- seq(first, last, by = settings$batch)
    batches <- lapply(starts, function(s) c(s, min(s + settings$batch - 1, last)))
    parts <- parallel::mclapply(batches, function(b) run_batch(b[1], b[2]),
                                mc.cores = if (is.na(settings$jobs)) min(2L, parallel::detectCores()) else settings$jobs, mc.preschedule = FALSE)
    res <- merge_results(parts)
  }
  elapsed <- as.numeric(difftime(Sys.time(), start, units = "secs"))
  report(res, elapsed)
  quit(status = if (length(res$findings)) 1 else 0)
}

main()
