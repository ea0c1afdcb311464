// The statistic mode of a chain (statistic.h).
#include "statistic.h"

#include <algorithm>

#include "r_objects.h"

namespace morvane {

namespace {

// The rank of an atomic type in R's coercion order, for values of a statistic
// that change type along the chain.
int type_rank(SEXPTYPE t) {
  switch (t) {
    case RAWSXP:
      return 0;
    case LGLSXP:
      return 1;
    case INTSXP:
      return 2;
    case REALSXP:
      return 3;
    case CPLXSXP:
      return 4;
    default:
      return 5;
  }
}

SEXP seed_symbol() {
  static SEXP symbol = Rf_install(".Random.seed");
  return symbol;
}

bool same_seed(const std::vector<int>& kept) {
  SEXP seed = Rf_findVarInFrame(R_GlobalEnv, seed_symbol());
  if (TYPEOF(seed) != INTSXP) return false;
  const int* v = INTEGER(seed);
  const std::size_t n = static_cast<std::size_t>(Rf_xlength(seed));
  return kept.size() == n && std::equal(v, v + n, kept.begin());
}

void keep_seed(std::vector<int>& kept) {
  SEXP seed = Rf_findVarInFrame(R_GlobalEnv, seed_symbol());
  if (TYPEOF(seed) != INTSXP) return kept.clear();
  kept.assign(INTEGER(seed), INTEGER(seed) + Rf_xlength(seed));
}

}  // namespace

StatisticStore::StatisticStore(const ChainOutput& output, int nsim, SEXPTYPE cell_type,
                               R_xlen_t n_cells)
    : statistic_(output.statistic),
      check_value_(output.check_value),
      new_store_(output.new_store),
      sample_attrs_(output.sample_attrs),
      nsim_(nsim),
      cell_type_(cell_type),
      n_cells_(n_cells) {
  PROTECT_WITH_INDEX(sample_ = new_sample(), &sample_ipx_);
  PROTECT_WITH_INDEX(call_ = Rf_lang2(statistic_, sample_), &call_ipx_);
}

StatisticStore::~StatisticStore() { UNPROTECT(2); }

SEXP StatisticStore::new_sample() const {
  SEXP m = PROTECT(Rf_allocVector(cell_type_, n_cells_));
  set_attributes(m, sample_attrs_);
  UNPROTECT(1);
  return m;
}

// A statistic that calls set.seed() sends the chain back to the same draws after
// every sample, so that it repeats itself. Seen as a generator state after the
// statistic equal to the one after the statistic before, although the chain drew
// in between.
SEXP StatisticStore::call_statistic(Uniforms& uniforms) {
  uniforms.hand_back();
  const bool chain_drew = !seed_after_.empty() && !same_seed(seed_after_);
  SEXP value = eval_protected(call_);
  if (chain_drew && same_seed(seed_after_)) seed_reset_ = true;
  keep_seed(seed_after_);
  uniforms.take_back();
  return value;
}

void StatisticStore::take(int k, Uniforms& uniforms) {
  SEXP value = PROTECT(call_statistic(uniforms));
  try {
    keep(k, value);
  } catch (...) {
    UNPROTECT(1);
    throw;
  }
  UNPROTECT(1);
  // The statistic kept a reference to its matrix (in a variable, a list, an
  // environment or a promise it left behind): that matrix stays as it is, and the
  // next sample goes into a fresh one.
  if (MAYBE_SHARED(sample_)) {
    REPROTECT(sample_ = new_sample(), sample_ipx_);
    REPROTECT(call_ = Rf_lang2(statistic_, sample_), call_ipx_);
  }
}

// Whether value k is named as the first value was, name for name, so that it can
// be stored as it is. The names of several values are compared by their cached
// strings, which is a pointer each. A first value of several named ones goes to R
// once, which checks that every name is there once.
bool StatisticStore::named_as_first(int k, SEXP value) const {
  SEXP names = Rf_getAttrib(value, R_NamesSymbol);
  if (k == 0) return names == R_NilValue || Rf_xlength(value) < 2;
  if (width_ < 2 || names_.isNULL() || names == names_) return true;
  if (TYPEOF(names) != STRSXP || Rf_xlength(names) != width_) return false;
  SEXP first = names_;
  for (R_xlen_t i = 0; i < width_; ++i) {
    if (STRING_ELT(names, i) != STRING_ELT(first, i)) return false;
  }
  return true;
}

void StatisticStore::keep(int k, SEXP value) {
  ProtectScope protect;
  const R_xlen_t len = Rf_xlength(value);
  const bool plain = !OBJECT(value) && Rf_isVectorAtomic(value);
  if (!plain || (k > 0 && len != width_) || !named_as_first(k, value)) {
    // R says what is wrong, and stops; a value it accepts comes back plain, in
    // the order of the first value's names.
    SEXP number = protect(Rf_ScalarInteger(k + 1));
    SEXP expected = protect(Rf_ScalarReal(k > 0 ? static_cast<double>(width_) : -1));
    SEXP names = k > 0 && width_ > 1 ? static_cast<SEXP>(names_) : R_NilValue;
    SEXP check = protect(Rf_lang5(check_value_, value, number, expected, names));
    value = protect(eval_protected(check));
  }
  if (k == 0) {
    width_ = Rf_xlength(value);
    names_ = Rf_getAttrib(value, R_NamesSymbol);
    SEXP make = protect(Rf_lang3(new_store_, value, Rf_ScalarInteger(nsim_)));
    kept_ = eval_protected(make);
  }
  if (TYPEOF(value) != TYPEOF(kept_)) {
    if (type_rank(TYPEOF(value)) > type_rank(TYPEOF(kept_))) {
      SEXP old = kept_;
      const SEXPTYPE to = TYPEOF(value);
      kept_ = Rcpp::unwindProtect([&] { return Rf_coerceVector(old, to); });
    } else {
      SEXP from = value;
      const SEXPTYPE to = TYPEOF(kept_);
      value = protect(Rcpp::unwindProtect([&] { return Rf_coerceVector(from, to); }));
    }
  }
  const R_xlen_t at = static_cast<R_xlen_t>(k) * width_;
  switch (TYPEOF(kept_)) {
    case LGLSXP:
    case INTSXP:
      std::copy(INTEGER(value), INTEGER(value) + width_, INTEGER(kept_) + at);
      break;
    case REALSXP:
      std::copy(REAL(value), REAL(value) + width_, REAL(kept_) + at);
      break;
    case CPLXSXP:
      std::copy(COMPLEX(value), COMPLEX(value) + width_, COMPLEX(kept_) + at);
      break;
    case RAWSXP:
      std::copy(RAW(value), RAW(value) + width_, RAW(kept_) + at);
      break;
    default:
      for (R_xlen_t i = 0; i < width_; ++i) {
        SET_STRING_ELT(kept_, at + i, STRING_ELT(value, i));
      }
  }
}

SEXP StatisticStore::result() {
  if (kept_.isNULL()) return R_NilValue;
  if (width_ != 1) {
    SEXP kept = kept_;
    SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(dim)[0] = static_cast<int>(width_);
    INTEGER(dim)[1] = nsim_;
    Rf_setAttrib(kept, R_DimSymbol, dim);
    if (!names_.isNULL()) {
      SEXP dn = PROTECT(Rf_allocVector(VECSXP, 2));
      SET_VECTOR_ELT(dn, 0, names_);
      Rf_setAttrib(kept, R_DimNamesSymbol, dn);
      UNPROTECT(1);
    }
    UNPROTECT(1);
  }
  return kept_;
}

}  // namespace morvane
