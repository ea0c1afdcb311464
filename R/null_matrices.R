#' Many null matrices: chains with burn-in and thinning
#'
#' `null_matrices()` makes `nsim` randomised versions of `x` with one of the five
#' algorithms of the package, the raw material of a null-model analysis: the
#' value of a statistic on `x` is compared with its values on the null matrices.
#' It returns the matrices themselves as an `nrow(x)` x `ncol(x)` x `nsim`
#' array, or, with `statistic`, only the statistic of every matrix, so that
#' memory stays small however large `nsim` is.
#'
#' @section Chains:
#' [curvecat()], [swapcat()] and [tswapcat()] are sequential: each step changes
#' the matrix a little, so their samples follow a Markov chain. The chain starts
#' at `x`, makes `burnin` steps that are thrown away, and then `thin` steps
#' before every sample, each sample continuing from the one before: sample
#' `k + 1` is exactly what the algorithm called with `n_iter = thin` makes of
#' sample `k`. The chain is kept in the integer codes that the routine works
#' on, and every sample is turned back into the kind of `x` once. [c0cat()] and
#' [r0cat()] draw every sample independently from `x`; `burnin` and `thin` are
#' ignored for them.
#'
#' Every call of an algorithm starts its own count of steps, so with
#' `swaps = "alternating"` each burn-in and each thinning interval begins with
#' the first direction of the alternation (horizontal for the two swap
#' algorithms, vertical for curvecat). With an even `thin` the two directions
#' take equal turns.
#'
#' @section Parallel chains:
#' With `chains = k` the samples are split as evenly as possible over `k`
#' independent chains (the first `nsim %% k` chains take one sample more),
#' each with its own burn-in. The returned samples are in chain order: the
#' samples of chain 1 first, in the order they were drawn, then those of
#' chain 2, and so on. The chains run through the future framework
#' ([future.apply::future_lapply()] with `future.seed = TRUE`), so the plan set
#' with [future::plan()] decides where they run (in this session, in parallel
#' R sessions on this machine, or on a cluster) without any change to the call.
#' Every chain draws from its own L'Ecuyer-CMRG stream derived from the current
#' seed, so for a given [set.seed()] and `chains` the result is the same under
#' every plan; it differs from the result of `chains = 1`, which runs in this
#' session on the session's own generator. `statistic`, with what it uses,
#' travels to the workers by the future framework's usual rules. The packages
#' future and future.apply are needed only for `chains > 1`.
#'
#' @section Progress:
#' A run of a single chain shows a [cli][cli::cli_progress_bar] progress bar
#' once it has taken more than a couple of seconds. It is on by default in
#' interactive sessions; `progress = FALSE`, or
#' `options(morvane.progress = FALSE)`, silences it. Chains run as futures
#' (`chains > 1`) show no bar.
#'
#' @inheritParams swapcat
#' @param nsim The number of null matrices, a whole number of 1 or more.
#' @param algorithm The algorithm: `"curvecat"` (the default), `"swapcat"`,
#'   `"tswapcat"`, `"c0cat"` or `"r0cat"`; see [morvane] for what each keeps.
#' @param burnin The number of steps made and thrown away before the first
#'   sample of a chain, a whole number of 0 or more. Sequential algorithms only.
#' @param thin The number of steps between two samples, and between the end of
#'   the burn-in and the first sample, a whole number of 1 or more. Sequential
#'   algorithms only.
#' @param swaps,wt_row,wt_col The options of the sequential algorithms, as in
#'   [curvecat()], [swapcat()] and [tswapcat()]; ignored by `"c0cat"` and
#'   `"r0cat"`.
#' @param output `"values"` (the default) for null matrices of the kind of `x`,
#'   or `"index"` for their index form: integer matrices giving for every cell
#'   the number of the cell of `x` whose category it holds (through all the
#'   steps of the chain, not only the last interval).
#' @param statistic `NULL` (the default), or a function applied to every null
#'   matrix (in the form `output` asks for), which must return an atomic vector
#'   of the same length every time.
#' @param chains The number of independent chains the samples are split over,
#'   a whole number from 1 to `nsim`. See *Parallel chains*.
#' @param progress `TRUE` or `FALSE`: whether to show a progress bar. See
#'   *Progress*.
#'
#' @return Without `statistic`, an array of dimension `c(nrow(x), ncol(x),
#'   nsim)` whose slice `[, , k]` is the `k`-th null matrix: of the type of `x`
#'   (a factor array for factor input; for a data frame, an array of its
#'   columns' type), with the row and column names of `x`; with `output =
#'   "index"`, an integer array. With `statistic`, a vector of `nsim` values
#'   when the statistic returns one value, otherwise a matrix with one column
#'   per null matrix.
#'
#' @seealso [commsim_cat()] to run the same null models through vegan's
#'   [vegan::nullmodel()] and [vegan::oecosimu()].
#' @family null models
#' @export
#' @examples
#' # Abundance class of eight plant species (columns) in six plots (rows)
#' # along a slope.
#' abundance <- c("rare", "frequent", "dominant")
#' x <- matrix(abundance[c(1, 1, 2, 3, 3, 2, 1, 3,
#'                         1, 2, 2, 3, 3, 2, 1, 3,
#'                         2, 1, 1, 3, 2, 3, 3, 1,
#'                         3, 1, 1, 2, 2, 3, 3, 1,
#'                         3, 3, 2, 1, 1, 1, 2, 2,
#'                         3, 3, 2, 1, 1, 2, 2, 1)],
#'             nrow = 6, byrow = TRUE,
#'             dimnames = list(paste0("plot", 1:6), paste0("sp", 1:8)))
#'
#' # Do plots next to each other share classes more than chance would have it?
#' agreement <- function(m) sum(m[-1, ] == m[-nrow(m), ])
#' set.seed(1)
#' null <- null_matrices(x, 199, "curvecat", burnin = 100, thin = 10,
#'                       swaps = "alternating", statistic = agreement)
#' agreement(x)
#' summary(null)
#' mean(c(null, agreement(x)) >= agreement(x))  # one-sided p-value
#'
#' # The matrices themselves:
#' set.seed(1)
#' a <- null_matrices(x, 3, "swapcat", burnin = 100, thin = 50)
#' dim(a)
#' a[, , 1]
#'
#' \donttest{
#' # Four chains, run in parallel R sessions.
#' if (requireNamespace("future.apply", quietly = TRUE)) {
#'   future::plan(future::multisession, workers = 2)
#'   set.seed(1)
#'   null4 <- null_matrices(x, 200, burnin = 100, thin = 10, chains = 4,
#'                          statistic = agreement)
#'   future::plan(future::sequential)
#'   summary(null4)
#' }
#' }
null_matrices <- function(x, nsim,
                          algorithm = c("curvecat", "swapcat", "tswapcat", "c0cat", "r0cat"),
                          burnin = 0, thin = 1,
                          swaps = c("vertical", "horizontal", "alternating"),
                          wt_row = NULL, wt_col = NULL, output = c("values", "index"),
                          statistic = NULL, chains = 1,
                          progress = getOption("morvane.progress", interactive())) {
  enc <- cat_encode(x)
  nsim <- check_count(nsim, "nsim", 1)
  algorithm <- check_choice(algorithm, algorithm_choices, "algorithm")
  sequential <- algorithm %in% sequential_algorithms
  burnin <- check_count(burnin, "burnin", 0)
  thin <- check_count(thin, "thin", 1)
  swaps <- check_choice(swaps, swaps_choices, "swaps")
  output <- check_choice(output, output_choices, "output")
  wt <- if (sequential) check_pair_weights(x, swaps, wt_row, wt_col)
  if (!is.null(statistic) && !is.function(statistic)) {
    abort_arg(sprintf(
      "`statistic` must be NULL or a function, not %s.", describe(statistic)
    ))
  }
  chains <- check_count(chains, "chains", 1)
  if (chains > nsim) {
    abort_arg(sprintf(
      "`chains` must be at most `nsim` (%d), not %d.", nsim, chains
    ))
  }
  if (!(isTRUE(progress) || isFALSE(progress))) {
    abort_arg(sprintf("`progress` must be TRUE or FALSE, not %s.", describe(progress)))
  }
  if (chains > 1 && !has_future()) {
    abort_arg(paste0(
      "`chains > 1` runs the chains through the future framework, which needs ",
      "the packages future and future.apply. Install them with ",
      "install.packages(c(\"future\", \"future.apply\")), or use `chains = 1`."
    ))
  }

  job <- list(
    mat = enc$mat,
    decode = enc$decode,
    x_dimnames = line_names_of(x),
    index_dimnames = dimnames(x),
    step = routine_step(algorithm, swaps, wt$row, wt$col),
    still = cannot_move(algorithm, dim(enc$mat)),
    sequential = sequential,
    burnin = if (sequential) burnin else 0L,
    thin = if (sequential) thin else 1L,
    output = output,
    statistic = statistic
  )

  if (chains == 1) {
    parts <- list(run_chain(job, nsim, progress && has_cli()))
  } else {
    sizes <- chain_sizes(nsim, chains)
    parts <- future.apply::future_lapply(
      seq_len(chains), run_chain_i,
      job = job, sizes = sizes,
      future.seed = TRUE, future.packages = "morvane"
    )
  }
  combine_chains(parts, job, nsim)
}

algorithm_choices <- c("curvecat", "swapcat", "tswapcat", "c0cat", "r0cat")
sequential_algorithms <- c("curvecat", "swapcat", "tswapcat")

has_future <- function() {
  requireNamespace("future", quietly = TRUE) &&
    requireNamespace("future.apply", quietly = TRUE)
}

has_cli <- function() requireNamespace("cli", quietly = TRUE)

# A count argument: one whole number from `min` to 2^31 - 1.
check_count <- function(value, arg, min, call = sys.call(-1)) {
  ok <- is.numeric(value) && !is.object(value) && length(value) == 1 &&
    !is.na(value) && value == trunc(value) &&
    value >= min && value <= .Machine$integer.max
  if (!ok) {
    abort_arg(sprintf(
      "`%s` must be a single whole number from %d to 2147483647, not %s.",
      arg, min, describe(value)
    ), call)
  }
  as.integer(value)
}

# One call of the algorithm's routine on an integer matrix, with the options
# fixed: `n_iter` steps, in the form `out`.
routine_step <- function(algorithm, swaps, wt_row, wt_col) {
  switch(algorithm,
    c0cat = function(m, n_iter, out) .Call(`_morvane_c0cat_cpp`, m, n_iter, out),
    r0cat = function(m, n_iter, out) .Call(`_morvane_r0cat_cpp`, m, n_iter, out),
    curvecat = function(m, n_iter, out) {
      .Call(`_morvane_curvecat_cpp`, m, n_iter, swaps, out, wt_row, wt_col)
    },
    swapcat = function(m, n_iter, out) {
      .Call(`_morvane_swapcat_cpp`, m, n_iter, swaps, out, wt_row, wt_col)
    },
    tswapcat = function(m, n_iter, out) {
      .Call(`_morvane_tswapcat_cpp`, m, n_iter, swaps, out, wt_row, wt_col)
    }
  )
}

# Shapes on which the routine hands its input back untouched and draws nothing;
# the chain then stands still, and the index form is the identity numbering.
cannot_move <- function(algorithm, d) {
  switch(algorithm,
    c0cat = ,
    r0cat = d[1] == 0 || d[2] == 0,
    curvecat = d[1] <= 1,
    d[1] <= 1 || d[2] <= 1
  )
}

# Sample counts of the chains, as even as possible, the larger ones first.
chain_sizes <- function(nsim, chains) {
  nsim %/% chains + as.integer(seq_len(chains) <= nsim %% chains)
}

# The dimnames of `x` for the result, or NULL; a data frame's automatic row
# names are no names.
line_names_of <- function(x) {
  if (!is.data.frame(x)) {
    return(dimnames(x))
  }
  rn <- if (.row_names_info(x) < 0) NULL else row.names(x)
  if (is.null(rn) && is.null(names(x))) NULL else list(rn, names(x))
}

# One chain of `n` samples. The chain lives in the routine's integer codes
# (`cur`); with the index form it also carries `idx`, the cell numbers of `x`
# composed over every step so far. Returns the chain's samples as an array (or
# the statistic's values, one after the other) with the statistic's width.
run_chain <- function(job, n, progress) {
  d <- dim(job$mat)
  n_cells <- d[1] * d[2]
  cur <- job$mat
  index_form <- job$output == "index"
  idx <- if (index_form) seq_len(n_cells)

  advance <- function(n_iter) {
    if (job$still) {
      return()
    }
    if (!index_form) {
      cur <<- job$step(cur, n_iter, "values")
      return()
    }
    moved <- job$step(cur, n_iter, "index")
    values <- cur[moved]
    dim(values) <- d
    cur <<- values
    idx <<- idx[moved]
  }
  current_sample <- function() {
    if (index_form) {
      out <- idx
      attributes(out) <- c(list(dim = d), if (!is.null(job$index_dimnames)) {
        list(dimnames = job$index_dimnames)
      })
      return(out)
    }
    job$decode(cur)
  }

  stat <- job$statistic
  kept <- NULL
  attrs <- NULL
  value <- NULL
  width <- NA_integer_
  bar <- if (progress) {
    cli::cli_progress_bar("Null matrices", total = n, clear = TRUE, .envir = environment())
  }

  if (job$sequential && job$burnin > 0) advance(job$burnin)
  for (k in seq_len(n)) {
    if (job$sequential) {
      advance(job$thin)
    } else {
      cur <- job$mat
      if (index_form) idx <- seq_len(n_cells)
      advance(1L)
    }
    s <- current_sample()
    if (is.null(stat)) {
      cells <- sample_cells(s)
      if (k == 1) {
        kept <- matrix(vector(typeof(cells$cells)), n_cells, n)
        attrs <- cells$attrs
      }
      # Filling a column is the cheapest way R has to copy one sample in.
      if (n_cells > 0) kept[, k] <- cells$cells
    } else {
      value <- stat(s)
      if (!is.atomic(value) || is.null(value)) {
        stop_statistic(describe(value))
      }
      if (k > 1 && length(value) != width) {
        stop_statistic(sprintf(
          "%d values for null matrix %d after %d for the first", length(value), k, width
        ))
      }
      if (k == 1) {
        width <- length(value)
        kept <- vector(typeof(value), width * n)
      }
      kept[(k - 1) * width + seq_len(width)] <- value
    }
    if (!is.null(bar)) cli::cli_progress_update(id = bar)
  }
  if (is.null(stat)) {
    # The chain's own array, in its final form, so that a single chain's
    # result is returned without another copy.
    attributes(kept) <- c(
      list(dim = c(d, n)),
      if (!is.null(job$x_dimnames)) list(dimnames = c(job$x_dimnames, list(NULL))),
      attrs
    )
  }
  list(kept = kept, width = width, names = names(value))
}

# Chain `i` of several, as a future runs it. A function of the namespace, so
# that only its arguments travel to the worker.
run_chain_i <- function(i, job, sizes) run_chain(job, sizes[[i]], FALSE)

stop_statistic <- function(what) {
  stop(structure(
    class = c("morvane_error_statistic", "morvane_error", "error", "condition"),
    list(
      message = sprintf(
        "`statistic` must return an atomic vector of the same length for every null matrix, not %s.",
        what
      ),
      call = NULL
    )
  ))
}

# The cells of one null matrix, column by column, and the attributes (levels and
# class of a factor) that an array of them needs.
sample_cells <- function(s) {
  if (is.data.frame(s)) {
    cols <- unclass(s)
    if (length(cols) > 0 && is.factor(cols[[1]])) {
      return(list(
        cells = unlist(lapply(cols, as.integer), use.names = FALSE),
        attrs = list(levels = levels(cols[[1]]), class = class(cols[[1]]))
      ))
    }
    cells <- unlist(cols, use.names = FALSE)
    return(list(cells = if (is.null(cells)) integer() else cells, attrs = NULL))
  }
  if (is.factor(s)) {
    return(list(cells = unclass(s), attrs = list(levels = levels(s), class = class(s))))
  }
  # The array's slice assignment reads the cells and ignores the attributes.
  list(cells = s, attrs = NULL)
}

# The chains' parts, in chain order, as one array or one set of statistics.
combine_chains <- function(parts, job, nsim) {
  first <- parts[[1]]
  if (is.null(job$statistic)) {
    if (length(parts) == 1) {
      return(first$kept)
    }
    out <- unlist(lapply(parts, function(p) as.vector(unclass(p$kept))))
    keep <- attributes(first$kept)
    keep$dim <- c(dim(job$mat), nsim)
    attributes(out) <- keep
    return(out)
  }
  widths <- vapply(parts, `[[`, 1L, "width")
  if (any(widths != widths[1])) {
    stop_statistic(sprintf(
      "%d values in one chain and %d in another", widths[1], widths[widths != widths[1]][1]
    ))
  }
  kept <- if (length(parts) == 1) first$kept else unlist(lapply(parts, `[[`, "kept"))
  if (widths[1] == 1) {
    return(kept)
  }
  dim(kept) <- c(widths[1], nsim)
  if (!is.null(first$names)) dimnames(kept) <- list(first$names, NULL)
  kept
}
