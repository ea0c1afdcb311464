// Coercion of R arguments to the type a reader needs, under R's unwind protection.
#ifndef MORVANE_COERCE_H
#define MORVANE_COERCE_H

#include <Rcpp.h>

namespace morvane {

// R's coercions can warn (imaginary parts discarded, NAs introduced), and a warning
// may leave by a long jump (options(warn = 2), tryCatch(warning = )) that would skip
// the destructors of everything the call holds. Coercing under R's unwind protection
// turns that jump into a C++ exception, so they are released before R carries on
// with the jump. Types Rcpp's conversions refuse are left for them to report.
inline SEXP coerce_unwind_safe(SEXP x, int type) {
  switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      if (TYPEOF(x) != type) {
        return Rcpp::unwindProtect([&] { return Rf_coerceVector(x, type); });
      }
  }
  return x;
}

// Rcpp's scalar conversion checks the length before it coerces.
inline SEXP coerce_scalar_unwind_safe(SEXP x, int type) {
  return Rf_length(x) == 1 ? coerce_unwind_safe(x, type) : x;
}

}  // namespace morvane

#endif  // MORVANE_COERCE_H
