# What made a result, kept with it: the package and R, the generator's kinds
# and its state before the run, the plan, fingerprints of `x`, the restriction
# and the statistic, and for a test the arguments it was given, so that
# reproduce_test() can run it again from `x` and the statistic alone.

# The generator's state before a run. A session that has drawn nothing yet has
# no state: it is made now, as the run's first draw would make it, so that the
# run can be repeated from it.
seed_state <- function() {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) set.seed(NULL)
  list(kind = RNGkind(), seed = get(".Random.seed", envir = globalenv()))
}

# The MD5 sum of `value` as R serialises it (format 2, whose bytes do not
# depend on the session's encoding).
fingerprint <- function(value) {
  file <- tempfile()
  on.exit(unlink(file))
  con <- file(file, "wb")
  serialize(value, con, version = 2)
  close(con)
  unname(tools::md5sum(file))
}

# A statistic's fingerprint: a built-in one's definition, or a function's code
# as R parses it (not its source text, which depends on options(keep.source)).
statistic_fingerprint <- function(statistic) {
  if (is.null(statistic)) {
    return(NA_character_)
  }
  if (is_builtin(statistic)) {
    return(fingerprint(attr(statistic, "definition")))
  }
  fingerprint(deparse(statistic, control = c("keepNA", "keepInteger", "niceNames", "showAttributes")))
}

plan_label <- function() {
  if (!has_future()) {
    return("none")
  }
  setdiff(class(future::plan("next")), "FutureStrategy")[[1]]
}

run_provenance <- function(x, statistic, rec, seed, arguments = NULL, expression = NULL) {
  list(
    morvane = as.character(utils::packageVersion("morvane")),
    r = R.version$version.string,
    rng_kind = seed$kind,
    seed = seed$seed,
    plan = plan_label(),
    workers = n_workers(),
    x = fingerprint(x),
    restriction = fingerprint(list(rec$fixed, rec$row_strata, rec$col_strata, rec$wt)),
    statistic = statistic_fingerprint(statistic),
    arguments = arguments,
    # How the call named the statistic, which names its values.
    expression = expression
  )
}

# The arguments of null_test() the user gave, as they were evaluated, and the
# statistic's further arguments: what a second run needs besides `x` and the
# statistic.
test_arguments <- function(given, frame, dots) {
  formal <- setdiff(names(formals(null_test)), c("x", "statistic", "...", "progress"))
  own <- intersect(union("nsim", given), formal)
  c(mget(own, envir = frame), list(dots = dots))
}

# One line of a result's provenance, for summary().
provenance_line <- function(p) {
  if (is.null(p)) {
    return(NULL)
  }
  sprintf(
    "Run: morvane %s, %s, generator %s; %s plan, %s worker%s; reproduce_test() runs it again from `x` and the statistic.",
    p$morvane, p$r, paste(p$rng_kind, collapse = "/"), p$plan, fmt_count(p$workers),
    if (p$workers == 1) "" else "s"
  )
}

#' Run a test again from its provenance
#'
#' Every result of [null_test()] keeps its provenance (`test$provenance`): the
#' version of morvane and of R that made it, the generator's kinds and its
#' state (`.Random.seed`) before the run, the plan and its number of workers,
#' fingerprints (MD5 sums) of `x`, of the restriction and of the statistic,
#' and the arguments the test was given. `reproduce_test()` checks that `x` and
#' `statistic` are those of the test, runs it again from the same generator
#' state with the same arguments, and returns the new test, whose null values
#' are those of the first run under any plan. The session's generator is left
#' as it was.
#'
#' @param test A result of [null_test()].
#' @param x The matrix the test was run on.
#' @param statistic The statistic it was run with.
#' @return The test, run again.
#' @export
#' @examples
#' x <- matrix(c(1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0), nrow = 3, byrow = TRUE)
#' test <- null_test(x, stat_cscore(), nsim = 99, algorithm = "c0cat")
#' again <- reproduce_test(test, x, stat_cscore())
#' identical(again$null, test$null)
reproduce_test <- function(test, x, statistic) {
  p <- if (inherits(test, "morvane_test")) test$provenance
  if (is.null(p$arguments)) {
    abort_arg(sprintf("`test` must be a test made by null_test() that keeps its provenance, not %s.",
                      if (inherits(test, "morvane_test")) "a test made before provenance was kept" else describe(test)))
  }
  if (!identical(fingerprint(x), p$x)) {
    abort_arg("`x` is not the matrix the test was run on: its fingerprint differs.")
  }
  if (!identical(statistic_fingerprint(statistic), p$statistic)) {
    abort_arg("`statistic` is not the statistic the test was run with: its fingerprint differs.")
  }
  restore <- keep_generator()
  on.exit(restore())
  assign(".Random.seed", p$seed, envir = globalenv())
  args <- p$arguments
  dots <- args$dots
  args$dots <- NULL
  # The statistic goes by the name the first call gave it, so that its values
  # are named alike: a symbol is bound to it, an expression (stat_cscore(), a
  # function written out) is used again when it gives the same statistic.
  env <- new.env(parent = parent.frame())
  env$.morvane_x <- x
  env$.morvane_statistic <- statistic
  named <- quote(.morvane_statistic)
  expr <- p$expression
  if (is.name(expr)) {
    assign(as.character(expr), statistic, envir = env)
    named <- expr
  } else if (is.call(expr)) {
    again <- tryCatch(eval(expr, parent.frame()), error = function(e) NULL)
    if (identical(statistic_fingerprint(again), p$statistic)) named <- expr
  }
  # Named, `x`, `statistic` and `nsim` leave the statistic's unnamed further
  # arguments to `...`, as in the first call.
  call <- as.call(c(list(quote(null_test), x = quote(.morvane_x), statistic = named,
                         nsim = args$nsim), dots, args[setdiff(names(args), "nsim")],
                    list(progress = FALSE)))
  eval(call, env)
}

# The provenance in a sentence, for methods_text(provenance = TRUE).
provenance_sentence <- function(p) {
  if (is.null(p)) {
    return(NULL)
  }
  sprintf("The test ran in R package morvane %s (%s), with R's %s generator from a recorded state, so that it can be repeated exactly.",
          p$morvane, p$r, p$rng_kind[[1]])
}
