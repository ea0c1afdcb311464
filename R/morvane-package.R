#' @keywords internal
#' @useDynLib morvane, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
