# The one way the scripts in tools/ and bench/ reach a registered routine of the
# package: by its short name ("c0cat", "r0cat", "curvecat", "swapcat", "tswapcat" or
# "chain"), with the arguments passed on as given, however many and whatever they
# are, so that a script can hand the boundary anything it must survive. The package
# must be loaded (loadNamespace("morvane") will do).
#
# Scripts source it from their own folder, e.g. tools/gctorture.R:
#   source(file.path(dirname(script), "routines.R"))
# and bench/common.R from the repository root.

routine_name <- function(name) paste0("_morvane_", name, "_cpp")

call_routine_by_name <- function(name, ...) {
  .Call(routine_name(name), ..., PACKAGE = "morvane")
}
