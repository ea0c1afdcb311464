// Small helpers of the chain's sinks for the R objects they make and the R code
// they call.
#ifndef MORVANE_R_OBJECTS_H
#define MORVANE_R_OBJECTS_H

#include <Rcpp.h>

namespace morvane {

// PROTECT and UNPROTECT in one scope, so that the stack is balanced on every
// normal exit; an R error resets the stack itself.
class ProtectScope {
 public:
  ProtectScope() = default;
  ProtectScope(const ProtectScope&) = delete;
  ProtectScope& operator=(const ProtectScope&) = delete;
  ~ProtectScope() {
    if (n_) UNPROTECT(n_);
  }
  SEXP operator()(SEXP x) {
    PROTECT(x);
    ++n_;
    return x;
  }

 private:
  int n_ = 0;
};

// R code's errors and jumps unwind the engine's frames before R goes on with them.
inline SEXP eval_protected(SEXP call) {
  return Rcpp::unwindProtect([&] { return Rf_eval(call, R_GlobalEnv); });
}

inline void define(const char* name, SEXP value, SEXP env) {
  PROTECT(value);
  Rf_defineVar(Rf_install(name), value, env);
  UNPROTECT(1);
}

// R checks the attributes as it sets them (a dim must fit the length) and stops
// with an error of its own; under unwind protection that error unwinds the
// engine's frames before R reports it.
inline void set_attributes(SEXP x, SEXP attrs) {
  if (attrs == R_NilValue) return;
  if (TYPEOF(attrs) != VECSXP) Rcpp::stop("The chain's attributes must be a named list.");
  SEXP names = Rf_getAttrib(attrs, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) Rcpp::stop("The chain's attributes must be a named list.");
  Rcpp::unwindProtect([&] {
    for (R_xlen_t k = 0; k < Rf_xlength(attrs); ++k) {
      Rf_setAttrib(x, Rf_install(CHAR(STRING_ELT(names, k))), VECTOR_ELT(attrs, k));
    }
    return R_NilValue;
  });
}

}  // namespace morvane

#endif  // MORVANE_R_OBJECTS_H
