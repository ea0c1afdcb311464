# What the scripts in tools/ share: their command-line options, where they and the
# repository are, and the library to load the package from. Each script starts by
# sourcing this file from its own folder, which it finds from how R runs it,
# `Rscript FILE` (--file=FILE) or `R -f FILE`:
#   source(file.path(dirname(c(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)),
#                              commandArgs(FALSE)[match("-f", commandArgs(FALSE)) + 1])[1]), "common.R"))

args <- commandArgs(trailingOnly = TRUE)

# The value after option `name`, or `default` when it is not given. An option given
# last, or followed by another option, has no value: that stops the script with its
# `usage` line, when it defines one.
opt <- function(name, default) {
  i <- match(name, args)
  if (is.na(i)) return(default)
  if (i == length(args) || startsWith(args[[i + 1]], "--")) {
    usage <- get0("usage", envir = parent.frame(), ifnotfound = "")
    stop(name, " needs a value", if (nzchar(usage)) paste0(": ", usage), call. = FALSE)
  }
  args[[i + 1]]
}
flag <- function(name) name %in% args

# The running script, whether R runs it as `Rscript FILE` (--file=) or `R -f FILE`.
script_path <- local({
  all <- commandArgs(FALSE)
  f <- sub("^--file=", "", grep("^--file=", all, value = TRUE))
  at <- match("-f", all)
  if (!length(f) && !is.na(at)) f <- all[at + 1]
  if (length(f)) normalizePath(f[[1]]) else file.path(getwd(), "tools", "script.R")
})
tools_dir <- dirname(script_path)
repo_root <- dirname(tools_dir)

# --lib DIR puts DIR first among the libraries the package is loaded from.
use_lib <- function(lib = opt("--lib", "")) {
  if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
  invisible(lib)
}

source(file.path(tools_dir, "routines.R"))
