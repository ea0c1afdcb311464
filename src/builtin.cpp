// The built-in statistics (builtin.h).
#include "builtin.h"

#include <algorithm>
#include <cstring>

namespace morvane {

namespace {

SEXP spec_field(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t k = 0; k < Rf_xlength(list); ++k) {
    if (std::strcmp(CHAR(STRING_ELT(names, k)), name) == 0) return VECTOR_ELT(list, k);
  }
  Rcpp::stop(std::string("The built-in statistic has no '") + name + "'.");
}

inline int popcount(uint64_t v) { return __builtin_popcountll(v); }

}  // namespace

BuiltinSpec read_builtin(SEXP spec) {
  if (TYPEOF(spec) != VECSXP) Rcpp::stop("A built-in statistic must be a list.");
  BuiltinSpec s;
  const std::string kind = Rcpp::as<std::string>(spec_field(spec, "kind"));
  if (kind == "cscore") {
    s.kind = BuiltinKind::cscore;
  } else if (kind == "checkerboards") {
    s.kind = BuiltinKind::checkerboards;
  } else if (kind == "pairs") {
    s.kind = BuiltinKind::pairs;
  } else if (kind == "cooccurrence") {
    s.kind = BuiltinKind::cooccurrence;
  } else if (kind == "agreement") {
    s.kind = BuiltinKind::agreement;
  } else {
    Rcpp::stop("Unknown built-in statistic '" + kind + "'.");
  }
  s.a = Rcpp::as<int>(spec_field(spec, "a"));
  s.b = Rcpp::as<int>(spec_field(spec, "b"));
  s.along_rows = Rcpp::as<bool>(spec_field(spec, "along_rows"));
  s.missing = Rcpp::as<std::vector<int>>(spec_field(spec, "missing"));
  return s;
}

BuiltinStatistic::BuiltinStatistic(const BuiltinSpec& spec, int nrow, int ncol)
    : spec_(spec), nrow_(nrow), ncol_(ncol), words_((nrow + 63) / 64), width_(1) {
  if (spec.kind == BuiltinKind::pairs) {
    width_ = static_cast<R_xlen_t>(ncol) * (ncol - 1) / 2;
  }
  if (spec.kind != BuiltinKind::agreement) {
    const std::size_t bits = static_cast<std::size_t>(words_) * ncol;
    has_a_.assign(bits, 0);
    if (spec.a != spec.b) has_b_.assign(bits, 0);
    count_a_.assign(ncol, 0);
  }
}

void BuiltinStatistic::compute(const int* cells, double* out) {
  compute_with([cells](std::size_t p) { return cells[p]; }, false, out);
}

void BuiltinStatistic::compute(const CatState& state, double* out) {
  level_codes_.assign(state.levels.begin(), state.levels.end());
  const int* levels = level_codes_.data();
  const int* codes = state.codes.get();
  compute_with([levels, codes](std::size_t p) { return levels[codes[p]]; }, true, out);
}

// `code(p)` is the code of the cell at storage position p, column-major or
// row-major as `row_major` says.
template <class Code>
void BuiltinStatistic::compute_with(Code code, bool row_major, double* out) {
  const int nrow = nrow_, ncol = ncol_;
  auto at = [&](int i, int j) {
    return row_major ? static_cast<std::size_t>(i) * ncol + j
                     : static_cast<std::size_t>(j) * nrow + i;
  };
  const int* missing = spec_.missing.data();
  const std::size_t n_missing = spec_.missing.size();
  auto is_missing = [&](int c) {
    for (std::size_t m = 0; m < n_missing; ++m)
      if (missing[m] == c) return true;
    return false;
  };

  if (spec_.kind == BuiltinKind::agreement) {
    double same = 0;
    if (spec_.along_rows) {
      for (int i = 0; i < nrow; ++i)
        for (int j = 0; j + 1 < ncol; ++j) {
          const int c = code(at(i, j));
          if (c == code(at(i, j + 1)) && !is_missing(c)) ++same;
        }
    } else {
      for (int j = 0; j < ncol; ++j)
        for (int i = 0; i + 1 < nrow; ++i) {
          const int c = code(at(i, j));
          if (c == code(at(i + 1, j)) && !is_missing(c)) ++same;
        }
    }
    out[0] = same;
    return;
  }

  // The rows in which each column holds a (and b), as bits, and the counts of a.
  const int words = words_;
  uint64_t* A = has_a_.data();
  uint64_t* B = has_b_.empty() ? A : has_b_.data();
  const bool two = !has_b_.empty();
  std::fill(has_a_.begin(), has_a_.end(), 0);
  if (two) std::fill(has_b_.begin(), has_b_.end(), 0);
  int* count = count_a_.data();
  std::fill(count_a_.begin(), count_a_.end(), 0);
  const int a = spec_.a, b = spec_.b;
  auto visit = [&](int i, int j) {
    const int c = code(at(i, j));
    const uint64_t bit = uint64_t{1} << (i & 63);
    const std::size_t w = static_cast<std::size_t>(j) * words + (i >> 6);
    if (c == a) {
      A[w] |= bit;
      ++count[j];
    } else if (two && c == b) {
      B[w] |= bit;
    }
  };
  if (row_major) {
    for (int i = 0; i < nrow; ++i)
      for (int j = 0; j < ncol; ++j) visit(i, j);
  } else {
    for (int j = 0; j < ncol; ++j)
      for (int i = 0; i < nrow; ++i) visit(i, j);
  }

  auto shared = [&](int j, int k) {
    const uint64_t* aj = A + static_cast<std::size_t>(j) * words;
    const uint64_t* ak = A + static_cast<std::size_t>(k) * words;
    int s = 0;
    if (!two) {
      for (int w = 0; w < words; ++w) s += popcount(aj[w] & ak[w]);
      return s;
    }
    const uint64_t* bj = B + static_cast<std::size_t>(j) * words;
    const uint64_t* bk = B + static_cast<std::size_t>(k) * words;
    for (int w = 0; w < words; ++w) s += popcount(aj[w] & bk[w]) + popcount(bj[w] & ak[w]);
    return s;
  };

  double total = 0;
  R_xlen_t slot = 0;
  for (int j = 0; j < ncol; ++j) {
    for (int k = j + 1; k < ncol; ++k) {
      const int s = shared(j, k);
      switch (spec_.kind) {
        case BuiltinKind::cscore:
          total += static_cast<double>(count[j] - s) * (count[k] - s);
          break;
        case BuiltinKind::checkerboards:
          if (s == 0 && count[j] > 0 && count[k] > 0) ++total;
          break;
        case BuiltinKind::pairs:
          out[slot++] = s;
          break;
        default:
          total += s;
      }
    }
  }
  if (spec_.kind == BuiltinKind::pairs) return;
  if (spec_.kind == BuiltinKind::cscore) {
    total /= static_cast<double>(ncol) * (ncol - 1) / 2;
  }
  out[0] = total;
}

}  // namespace morvane
