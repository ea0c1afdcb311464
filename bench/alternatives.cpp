// Stand-alone versions of the hot loops of c0cat, r0cat, swapcat and curvecat with
// the changes bench/alternatives.R measures. Value form, uniform pairs, the
// "vertical" direction only, category values in 0 ... 4095 only: just enough to
// time the changes against the package on the bench matrices and to check that
// they give the same results from the same draws. Not part of the package.
#include <Rcpp.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace Rcpp;

// Both arguments of every truncation are >= 0 (runif(0, b) and (i + 1) * u), so a
// plain conversion gives floor()'s integer without the SSE2 rounding sequence
// that std::floor compiles to on the baseline x86-64 target.
static inline int shuffle_target(int i) {
  const int j = static_cast<int>((i + 1) * Rf_runif(0.0, 1.0));
  return j > i ? i : j;
}

// c0cat without the encoded state: copy the input into the result and shuffle
// every column in place.
// [[Rcpp::export]]
IntegerMatrix alt_c0cat(IntegerMatrix mat) {
  RNGScope scope;
  const int nr = mat.nrow(), nc = mat.ncol();
  IntegerMatrix out = no_init(nr, nc);
  int* d = INTEGER(out);
  std::copy(INTEGER(mat), INTEGER(mat) + static_cast<std::size_t>(nr) * nc, d);
  for (int c = 0; c < nc; ++c) {
    int* col = d + static_cast<std::size_t>(c) * nr;
    for (int i = nr - 1; i >= 1; --i) std::swap(col[i], col[shuffle_target(i)]);
  }
  return out;
}

// r0cat without the encoded state: shuffle every row in place in the column-major
// result (a row's cells lie nrow apart).
// [[Rcpp::export]]
IntegerMatrix alt_r0cat(IntegerMatrix mat) {
  RNGScope scope;
  const int nr = mat.nrow(), nc = mat.ncol();
  IntegerMatrix out = no_init(nr, nc);
  int* d = INTEGER(out);
  std::copy(INTEGER(mat), INTEGER(mat) + static_cast<std::size_t>(nr) * nc, d);
  for (int r = 0; r < nr; ++r) {
    int* row = d + r;
    for (int i = nc - 1; i >= 1; --i) {
      std::swap(row[static_cast<std::size_t>(i) * nr],
                row[static_cast<std::size_t>(shuffle_target(i)) * nr]);
    }
  }
  return out;
}

static std::vector<int> encode(IntegerMatrix mat, std::vector<int>& levels) {
  const int nr = mat.nrow(), nc = mat.ncol();
  std::vector<int> direct(4096, -1), codes(static_cast<std::size_t>(nr) * nc);
  const int* src = INTEGER(mat);
  for (int i = 0; i < nr; ++i) {
    for (int j = 0; j < nc; ++j) {
      const int v = src[i + static_cast<std::size_t>(j) * nr];
      if (static_cast<unsigned>(v) >= 4096u) stop("values 0 ... 4095 only");
      if (direct[v] < 0) {
        direct[v] = static_cast<int>(levels.size());
        levels.push_back(v);
      }
      codes[static_cast<std::size_t>(i) * nc + j] = direct[v];
    }
  }
  return codes;
}

static IntegerMatrix decode(const std::vector<int>& codes, const std::vector<int>& levels,
                            int nr, int nc) {
  IntegerMatrix out = no_init(nr, nc);
  int* d = INTEGER(out);
  for (int j = 0; j < nc; ++j) {
    for (int i = 0; i < nr; ++i) *d++ = levels[codes[static_cast<std::size_t>(i) * nc + j]];
  }
  return out;
}

// swapcat ("vertical", uniform pairs) with truncating conversions in the pair draw.
// [[Rcpp::export]]
IntegerMatrix alt_swapcat(IntegerMatrix mat, int n_iter) {
  RNGScope scope;
  const int nr = mat.nrow(), nc = mat.ncol();
  std::vector<int> levels;
  std::vector<int> codes = encode(mat, levels);
  int* X = codes.data();
  for (int it = 0; it < n_iter; ++it) {
    const int r1 = static_cast<int>(Rf_runif(0.0, nr));
    int r2 = static_cast<int>(Rf_runif(0.0, nr - 1));
    const int c1 = static_cast<int>(Rf_runif(0.0, nc));
    int c2 = static_cast<int>(Rf_runif(0.0, nc - 1));
    r2 += r2 >= r1;
    c2 += c2 >= c1;
    int* a = X + static_cast<std::size_t>(r1) * nc;
    int* b = X + static_cast<std::size_t>(r2) * nc;
    const int w = a[c1], x = a[c2];
    if (x != w && b[c2] == w && b[c1] == x) {
      a[c1] = x;
      a[c2] = w;
      b[c1] = w;
      b[c2] = x;
    }
  }
  return decode(codes, levels, nr, nc);
}

// The visiting order of a trade's groups, as in the package: buckets youngest first
// by their oldest group, within a bucket youngest first, replaying the growth.
struct VisitOrder {
  std::vector<uint64_t> key;  // group key by age
  std::vector<int> ages, visit, next, head, used;
};

static int start_bucket_count(int r) {
  static const int table[33] = {2,  2,  2,  3,  5,  5,  7,  7,  11, 11, 11,
                                11, 13, 13, 17, 17, 17, 17, 19, 19, 23, 23,
                                23, 23, 29, 29, 29, 29, 29, 29, 31, 31, 37};
  return table[r];
}

static uint64_t next_bucket_count(uint64_t b) {
  static const uint64_t chain[] = {
      37,        79,        167,       337,        709,        1493,      3209,
      6427,      12983,     26267,     53201,      107897,     218971,    444487,
      902483,    1832561,   3721303,   7556579,    15345007,   31160981,  63278561,
      128499677, 260944219, 529899637, 1076067617, 2185171673ULL};
  for (uint64_t c : chain) {
    if (c > b) return c;
  }
  return b;
}

static void order_by_buckets(VisitOrder& vo, uint64_t buckets, int n) {
  if (vo.head.size() < buckets) vo.head.resize(buckets, -1);
  vo.used.clear();
  for (int t = 0; t < n; ++t) {
    const int g = vo.ages[t];
    const uint64_t b = vo.key[g] % buckets;
    int& h = vo.head[b];
    if (h < 0) vo.used.push_back(static_cast<int>(b));
    vo.next[g] = h;
    h = g;
  }
  vo.visit.clear();
  for (auto b = vo.used.rbegin(); b != vo.used.rend(); ++b) {
    for (int g = vo.head[*b]; g >= 0; g = vo.next[g]) vo.visit.push_back(g);
    vo.head[*b] = -1;
  }
}

static void visiting_order(VisitOrder& vo, int m, int length) {
  if (static_cast<int>(vo.next.size()) < m) vo.next.resize(m);
  uint64_t buckets = start_bucket_count(std::min(length, 32));
  vo.ages.clear();
  int created = 0;
  while (true) {
    const uint64_t threshold = buckets;
    while (created < m && static_cast<uint64_t>(created) < threshold) vo.ages.push_back(created++);
    order_by_buckets(vo, buckets, created);
    if (created == m) return;
    vo.ages.swap(vo.visit);
    buckets = next_bucket_count(buckets);
  }
}

// curvecat row trades with one pass over the positions: each pair of categories
// (lo, hi) owns a bucket of L slots and a position goes straight into its pair's
// bucket, cells where the rows agree into a spare bucket, with no branch on the
// data; the entry packs the position with one bit telling whether row x holds lo
// there. A group's creation order is the order of its first position. After the
// shuffle, row x gets lo at the first x_low_count entries and hi at the rest, so
// the values are written unconditionally, each as soon as the shuffle settles it.
// [[Rcpp::export]]
IntegerMatrix alt_curvecat(IntegerMatrix mat, int n_iter) {
  RNGScope scope;
  const int nr = mat.nrow(), nc = mat.ncol();
  std::vector<int> levels;
  std::vector<int> codes = encode(mat, levels);
  const int K = static_cast<int>(levels.size()), L = nc, P = K * K;
  if (static_cast<double>(P + 1) * L > 1 << 26) stop("too many categories for one bucket per pair");
  std::vector<int> bucket(static_cast<std::size_t>(P + 1) * L), count(P + 1, 0), active;
  VisitOrder vo;
  for (int it = 0; it < n_iter; ++it) {
    const int x = static_cast<int>(Rf_runif(0.0, nr));
    int y = static_cast<int>(Rf_runif(0.0, nr - 1));
    y += y >= x;
    int* cx = codes.data() + static_cast<std::size_t>(x) * nc;
    int* cy = codes.data() + static_cast<std::size_t>(y) * nc;
    for (int p = 0; p < L; ++p) {
      const int a = cx[p], b = cy[p];
      const int lo = a < b ? a : b, hi = a ^ b ^ lo;
      const int q = a != b ? lo * K + hi : P;
      const int c = count[q];
      bucket[static_cast<std::size_t>(q) * L + c] = (p << 1) | (a < b);
      count[q] = c + 1;
    }
    count[P] = 0;
    active.clear();
    for (int q = 0; q < P; ++q) {
      if (count[q]) active.push_back(q);
    }
    if (active.empty()) continue;
    std::sort(active.begin(), active.end(), [&](int u, int v) {
      return bucket[static_cast<std::size_t>(u) * L] < bucket[static_cast<std::size_t>(v) * L];
    });
    const int ng = static_cast<int>(active.size());
    vo.key.resize(ng);
    for (int g = 0; g < ng; ++g) {
      vo.key[g] = (static_cast<uint64_t>(active[g] / K) << 32) | static_cast<uint32_t>(active[g] % K);
    }
    visiting_order(vo, ng, L);
    for (int g : vo.visit) {
      const int q = active[g];
      int* f = bucket.data() + static_cast<std::size_t>(q) * L;
      const int k = count[q];
      int n_low = 0;
      for (int e = 0; e < k; ++e) n_low += f[e] & 1;
      // The downward shuffle settles entry i at step i, so its cells are written
      // at once: lo to row x in the first n_low entries, hi in the others.
      const int lo = q / K, hi = q % K;
      for (int i = k - 1; i >= 1; --i) {
        const int j = shuffle_target(i);
        const int p = f[j] >> 1;
        f[j] = f[i];
        const bool low = i < n_low;
        cx[p] = low ? lo : hi;
        cy[p] = low ? hi : lo;
      }
      const bool low = 0 < n_low;
      cx[f[0] >> 1] = low ? lo : hi;
      cy[f[0] >> 1] = low ? hi : lo;
      count[q] = 0;
    }
  }
  return decode(codes, levels, nr, nc);
}
