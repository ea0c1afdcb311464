// The built-in statistics (builtin.h).
#include "builtin.h"

#include <algorithm>
#include <cstring>

namespace morvane {

namespace {

SEXP definition_field(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t k = 0; k < Rf_xlength(list); ++k) {
    if (std::strcmp(CHAR(STRING_ELT(names, k)), name) == 0) return VECTOR_ELT(list, k);
  }
  Rcpp::stop(std::string("The built-in statistic has no '") + name + "'.");
}

#if defined(__GNUC__)
#define MORVANE_INLINE inline __attribute__((always_inline))
#else
#define MORVANE_INLINE inline
#endif

// Bits set in v. Without the processor's instruction, which a portable build
// cannot assume on x86, the compiler's builtin is a library call; the parallel
// sums below are that call's speed inline, and the instruction, where the
// processor has it, several times faster again on the C-score of 200 columns.
struct SoftCount {
  static MORVANE_INLINE int bits(uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555ULL);
    v = (v & 0x3333333333333333ULL) + ((v >> 2) & 0x3333333333333333ULL);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<int>((v * 0x0101010101010101ULL) >> 56);
  }
};
struct HardCount {
  static MORVANE_INLINE int bits(uint64_t v) { return __builtin_popcountll(v); }
};

// The sums over the column pairs j < k of what each statistic makes of s_jk, the
// rows in which j holds a and k holds b or the other way round; the per-pair
// values go to `out` (stat_pairs()). Returns the sum.
template <class Count>
MORVANE_INLINE double pair_sums_with(const PairInput& in, double* out) {
  const int words = in.words, ncol = in.ncol;
  const uint64_t* A = in.a;
  const uint64_t* B = in.b;
  const int* count = in.count;
  double total = 0;
  R_xlen_t slot = 0;
  for (int j = 0; j < ncol; ++j) {
    const uint64_t* aj = A + static_cast<std::size_t>(j) * words;
    const uint64_t* bj = B + static_cast<std::size_t>(j) * words;
    for (int k = j + 1; k < ncol; ++k) {
      const uint64_t* ak = A + static_cast<std::size_t>(k) * words;
      int s = 0;
      if (!in.two) {
        for (int w = 0; w < words; ++w) s += Count::bits(aj[w] & ak[w]);
      } else {
        const uint64_t* bk = B + static_cast<std::size_t>(k) * words;
        for (int w = 0; w < words; ++w)
          s += Count::bits(aj[w] & bk[w]) + Count::bits(bj[w] & ak[w]);
      }
      switch (in.kind) {
        case BuiltinKind::cscore:
          total += static_cast<double>(count[j] - s) * (count[k] - s);
          break;
        case BuiltinKind::checkerboards:
          total += (s == 0) & (count[j] > 0) & (count[k] > 0);
          break;
        case BuiltinKind::pairs:
          out[slot++] = s;
          break;
        default:
          total += s;
      }
    }
  }
  return total;
}

double pair_sums_soft(const PairInput& in, double* out) {
  return pair_sums_with<SoftCount>(in, out);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("popcnt"))) double pair_sums_hard(const PairInput& in,
                                                        double* out) {
  return pair_sums_with<HardCount>(in, out);
}
bool has_bit_count() { return __builtin_cpu_supports("popcnt"); }
#else
double pair_sums_hard(const PairInput& in, double* out) {
  return pair_sums_with<HardCount>(in, out);
}
// Elsewhere the builtin is the processor's instruction where it has one.
bool has_bit_count() { return true; }
#endif

}  // namespace

BuiltinDefinition read_builtin(SEXP definition) {
  if (TYPEOF(definition) != VECSXP) Rcpp::stop("A built-in statistic must be a list.");
  BuiltinDefinition s;
  const std::string kind = Rcpp::as<std::string>(definition_field(definition, "kind"));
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
  s.a = Rcpp::as<std::vector<int>>(definition_field(definition, "a"));
  s.b = Rcpp::as<std::vector<int>>(definition_field(definition, "b"));
  if (s.a.empty() || s.b.empty()) Rcpp::stop("A built-in statistic needs its categories.");
  s.along_rows = Rcpp::as<bool>(definition_field(definition, "along_rows"));
  s.missing = Rcpp::as<std::vector<int>>(definition_field(definition, "missing"));
  return s;
}

BuiltinStatistic::BuiltinStatistic(const BuiltinDefinition& definition, int nrow,
                                   int ncol)
    : definition_(definition),
      nrow_(nrow),
      ncol_(ncol),
      words_((nrow + 63) / 64),
      width_(1) {
  if (definition.kind == BuiltinKind::pairs) {
    width_ = static_cast<R_xlen_t>(ncol) * (ncol - 1) / 2;
  }
  if (definition.kind != BuiltinKind::agreement) {
    const std::size_t bits = static_cast<std::size_t>(words_) * ncol;
    has_a_.assign(bits, 0);
    if (definition.a != definition.b) has_b_.assign(bits, 0);
    count_a_.assign(ncol, 0);
  }
  pair_sums_ = has_bit_count() ? pair_sums_hard : pair_sums_soft;
}

void BuiltinStatistic::compute(const int* cells, double* out) {
  compute_with<false>([cells](std::size_t p) { return cells[p]; }, out);
}

void BuiltinStatistic::compute(const CatState& state, double* out) {
  const int* levels = state.levels.data();
  const int* codes = state.codes.get();
  compute_with<true>([levels, codes](std::size_t p) { return levels[codes[p]]; }, out);
}

// `code(p)` is the code of the cell at storage position p, column-major or
// row-major as `row_major` says.
template <bool row_major, class Code>
void BuiltinStatistic::compute_with(Code code, double* out) {
  const int nrow = nrow_, ncol = ncol_;
  auto at = [&](int i, int j) {
    return row_major ? static_cast<std::size_t>(i) * ncol + j
                     : static_cast<std::size_t>(j) * nrow + i;
  };
  const int* missing = definition_.missing.data();
  const std::size_t n_missing = definition_.missing.size();
  auto is_missing = [&](int c) {
    bool found = false;
    for (std::size_t m = 0; m < n_missing; ++m) found |= missing[m] == c;
    return found;
  };

  if (definition_.kind == BuiltinKind::agreement) {
    // Neighbours are compared without a branch on the outcome: on a matrix that
    // changes from one sample to the next, a branch per cell mispredicts often
    // and costs more than the comparison.
    long same = 0;
    auto pair = [&](std::size_t p, std::size_t q) {
      const int c = code(p);
      return static_cast<long>(c == code(q)) & static_cast<long>(!is_missing(c));
    };
    if (definition_.along_rows) {
      for (int i = 0; i < nrow; ++i)
        for (int j = 0; j + 1 < ncol; ++j) same += pair(at(i, j), at(i, j + 1));
    } else {
      for (int j = 0; j < ncol; ++j)
        for (int i = 0; i + 1 < nrow; ++i) same += pair(at(i, j), at(i + 1, j));
    }
    out[0] = static_cast<double>(same);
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
  // A set of categories is one category: a cell holds it when it holds any of
  // them. A single category, the usual case, is one comparison.
  const int* a = definition_.a.data();
  const int* b = definition_.b.data();
  const std::size_t n_a = definition_.a.size(), n_b = definition_.b.size();
  auto holds = [](int c, const int* set, std::size_t n) {
    if (n == 1) return static_cast<uint64_t>(c == set[0]);
    uint64_t found = 0;
    for (std::size_t k = 0; k < n; ++k) found |= static_cast<uint64_t>(c == set[k]);
    return found;
  };
  // Without a branch on the cell's category, for the reason of the agreement's.
  auto visit = [&](int i, int j) {
    const int c = code(at(i, j));
    const uint64_t is_a = holds(c, a, n_a);
    const std::size_t w = static_cast<std::size_t>(j) * words + (i >> 6);
    A[w] |= is_a << (i & 63);
    count[j] += static_cast<int>(is_a);
    if (two) B[w] |= holds(c, b, n_b) << (i & 63);
  };
  if (row_major) {
    for (int i = 0; i < nrow; ++i)
      for (int j = 0; j < ncol; ++j) visit(i, j);
  } else {
    for (int j = 0; j < ncol; ++j)
      for (int i = 0; i < nrow; ++i) visit(i, j);
  }

  const PairInput in{A, B, two, words, ncol, count, definition_.kind};
  double total = pair_sums_(in, out);
  if (definition_.kind == BuiltinKind::pairs) return;
  if (definition_.kind == BuiltinKind::cscore) {
    total /= static_cast<double>(ncol) * (ncol - 1) / 2;
  }
  out[0] = total;
}

}  // namespace morvane
