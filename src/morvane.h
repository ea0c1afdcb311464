// The shared model of morvane's randomisation algorithms.
//
// The algorithms only move cells, so the multiset of values is always that of the
// input. Those that never compare cells, or compare them only for equality, work on a
// copy of the input's values in R's column-major layout (cell (i, j) at i + j * nrow):
// c0cat and r0cat shuffle it, swapcat and tswapcat test and swap checkerboards on it.
// curvecat's visiting order depends on the categories' numbering, so it works on a
// CatState, an encoded copy of the input: each distinct value becomes a dense code
// 0, 1, 2, ... in order of first appearance in a row-major scan, and the codes of all
// cells sit in one row-major array (cell (i, j) at i * ncol + j). `levels` is never
// touched after encoding.
//
// The index matrix is an R integer matrix (column-major) whose cell (i, j) starts as
// 1 + i + j * nrow and moves in lock-step with the codes, so at the end it tells
// which input cell each output cell came from.
//
// Randomness comes only from Rf_runif, called in an order each algorithm fixes
// exactly: a result is a function of the input, the options and R's seed. The
// generator state is loaded and saved by the Rcpp::RNGScope of the call wrappers;
// the algorithms open nested scopes that change nothing about when that happens.
//
// Hot loops see raw pointers only. R objects are touched before and after them.

#ifndef MORVANE_H
#define MORVANE_H

#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace morvane {

using Rcpp::IntegerMatrix;
using Rcpp::Nullable;
using Rcpp::NumericMatrix;

// ---------------------------------------------------------------------------------
// Categorical matrix state

struct CatState {
  int nrow = 0;
  int ncol = 0;
  int n_levels = 0;
  // Row-major, cell (i, j) at i * ncol + j. Left uninitialised when allocated: the
  // encoding writes every cell, and filling it first would cost a pass of its own.
  std::unique_ptr<int[]> codes;
  std::vector<int> levels;  // code k stands for levels[k]
};

// Value-to-code map tuned for category data: small non-negative values (the usual
// codes) are looked up in a direct table, anything else (NA, negatives, large
// numbers) in an open-addressing hash table that grows by doubling.
struct LevelMap {
  std::vector<int> direct;  // code of value v for 0 <= v < direct.size(), or -1
  std::vector<int> keys;
  std::vector<int> vals;  // -1 marks an empty slot
  uint32_t mask = 0;
  int used = 0;
};

inline uint32_t level_hash(int v) { return static_cast<uint32_t>(v) * 0x9E3779B1u; }

inline void level_map_rehash(LevelMap& m, std::size_t capacity) {
  std::vector<int> old_keys, old_vals;
  old_keys.swap(m.keys);
  old_vals.swap(m.vals);
  m.keys.assign(capacity, 0);
  m.vals.assign(capacity, -1);
  m.mask = static_cast<uint32_t>(capacity - 1);
  for (std::size_t s = 0; s < old_vals.size(); ++s) {
    if (old_vals[s] < 0) continue;
    uint32_t h = level_hash(old_keys[s]) & m.mask;
    while (m.vals[h] >= 0) h = (h + 1) & m.mask;
    m.keys[h] = old_keys[s];
    m.vals[h] = old_vals[s];
  }
}

// Code of v, or -1 after storing next_code for it.
inline int level_map_find_or_add(LevelMap& m, int v, int next_code) {
  if (static_cast<unsigned>(v) < m.direct.size()) {
    int c = m.direct[v];
    if (c < 0) m.direct[v] = next_code;
    return c;
  }
  if (2 * (static_cast<std::size_t>(m.used) + 1) > m.vals.size()) {
    level_map_rehash(m, m.vals.empty() ? 64 : 2 * m.vals.size());
  }
  uint32_t h = level_hash(v) & m.mask;
  while (m.vals[h] >= 0) {
    if (m.keys[h] == v) return m.vals[h];
    h = (h + 1) & m.mask;
  }
  m.keys[h] = v;
  m.vals[h] = next_code;
  ++m.used;
  return -1;
}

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

// R's `dim<-` never makes a dimension that is negative or does not describe the
// vector's length, but corrupt serialized data or other native code can. Every
// reader of a matrix trusts its dimensions, so such an object is refused.
inline void check_matrix_shape(SEXP x) {
  const int* d = INTEGER(Rf_getAttrib(x, R_DimSymbol));
  if (d[0] < 0 || d[1] < 0 || static_cast<R_xlen_t>(d[0]) * d[1] != Rf_xlength(x)) {
    throw Rcpp::not_a_matrix();
  }
}

// The cell arithmetic of every algorithm is 32-bit; R's long vectors could exceed it.
inline void check_cell_count(int nrow, int ncol) {
  if (static_cast<int64_t>(nrow) * ncol > INT_MAX) {
    Rcpp::stop("Matrix has more than 2147483647 cells.");
  }
}

// r0cat gathers rows in bands of this many rows, so that R's column-major storage
// is walked a cache line at a time instead of a page apart.
constexpr int kBand = 32;

// Transposing between R's column-major storage and the row-major codes goes by tiles
// of kTile x kTile cells: the tile's lines on both sides stay in the first-level
// cache and within a few pages, whatever the matrix's dimensions (a band of whole
// rows spans every column's page, and slows down badly when a dimension is a power
// of two). visit_tiles(nrow, ncol, f) calls f(i0, i1, j0, j1) on every tile.
constexpr int kTile = 16;

template <class F>
inline void visit_tiles(int nrow, int ncol, F f) {
  for (int i0 = 0; i0 < nrow; i0 += kTile) {
    const int i1 = std::min(nrow, i0 + kTile);
    for (int j0 = 0; j0 < ncol; j0 += kTile) f(i0, i1, j0, std::min(ncol, j0 + kTile));
  }
}

// The slow path of the encoding: a value first seen, or one outside the direct table.
// Kept out of line so that the scan's loop stays tight.
__attribute__((noinline)) inline int new_or_slow_code(LevelMap& map,
                                                      std::vector<int>& seen, int v) {
  int c = level_map_find_or_add(map, v, static_cast<int>(seen.size()));
  if (c < 0) {
    c = static_cast<int>(seen.size());
    seen.push_back(v);
  }
  return c;
}

// Every reader of a matrix's cells first refuses what it cannot read.
inline void check_matrix(const IntegerMatrix& mat) {
  if (!Rf_isMatrix(mat)) throw Rcpp::not_a_matrix();
  check_matrix_shape(mat);
  check_cell_count(mat.nrow(), mat.ncol());
}

// A fresh matrix holding the values of `mat` (and no other attribute than dim).
inline IntegerMatrix copy_of_matrix(const IntegerMatrix& mat) {
  IntegerMatrix copy = Rcpp::no_init(mat.nrow(), mat.ncol());
  const int* src = INTEGER(mat);
  std::copy(src, src + static_cast<std::size_t>(mat.nrow()) * mat.ncol(), INTEGER(copy));
  return copy;
}

inline CatState make_cat_state_from_matrix(const IntegerMatrix& mat) {
  check_matrix(mat);
  const int nrow = mat.nrow();
  const int ncol = mat.ncol();
  const std::size_t n_cells = static_cast<std::size_t>(nrow) * ncol;

  CatState state;
  state.nrow = nrow;
  state.ncol = ncol;
  state.n_levels = 0;
  state.codes.reset(new int[n_cells]);

  // Pass 1 transposes R's column-major storage into the row-major codes tile by tile
  // (see kTile), giving each value a provisional code in order of first sight. The
  // codes must follow first appearance in the row-major scan instead, so pass 2 walks
  // the codes just until every level has appeared, and renumbers only when that
  // order differs.
  LevelMap map;
  map.direct.assign(std::min<std::size_t>(4096, std::max<std::size_t>(16, n_cells)), -1);
  int* direct = map.direct.data();
  const unsigned n_direct = static_cast<unsigned>(map.direct.size());
  std::vector<int> seen;  // the value of each provisional code
  const int* src = INTEGER(mat);
  int* codes = state.codes.get();
  // The first row is taken in row-major order, so that when it holds every level,
  // as category data with few levels usually does, no renumbering is needed.
  for (int j = 0; j < ncol && nrow > 0; ++j) {
    const int v = src[static_cast<std::size_t>(j) * nrow];
    int c = static_cast<unsigned>(v) < n_direct ? direct[v] : -2;
    if (c < 0) c = new_or_slow_code(map, seen, v);
    codes[j] = c;
  }
  visit_tiles(nrow, ncol, [&](int i0, int i1, int j0, int j1) {
    for (int i = i0; i < i1; ++i) {
      int* row = codes + static_cast<std::size_t>(i) * ncol;
      const int* cell = src + i;
      for (int j = j0; j < j1; ++j) {
        const int v = cell[static_cast<std::size_t>(j) * nrow];
        int c = static_cast<unsigned>(v) < n_direct ? direct[v] : -2;
        if (c < 0) c = new_or_slow_code(map, seen, v);
        row[j] = c;
      }
    }
  });

  const int n_levels = static_cast<int>(seen.size());
  std::vector<int> renumber(n_levels, -1);
  state.levels.reserve(n_levels);
  bool identity = true;
  for (std::size_t k = 0; k < n_cells && state.n_levels < n_levels; ++k) {
    int& c = renumber[codes[k]];
    if (c < 0) {
      identity = identity && codes[k] == state.n_levels;
      c = state.n_levels++;
      state.levels.push_back(seen[codes[k]]);
    }
  }
  if (!identity) {
    const int* to = renumber.data();
    for (std::size_t k = 0; k < n_cells; ++k) codes[k] = to[codes[k]];
  }
  return state;
}

// Writes the values of the state into column-major storage of nrow x ncol cells.
inline void decode_into(const CatState& state, int* dst) {
  const int nrow = state.nrow, ncol = state.ncol;
  const int* codes = state.codes.get();
  const int* levels = state.levels.data();
  visit_tiles(nrow, ncol, [&](int i0, int i1, int j0, int j1) {
    for (int j = j0; j < j1; ++j) {
      int* column = dst + static_cast<std::size_t>(j) * nrow;
      const int* code = codes + j;
      for (int i = i0; i < i1; ++i) column[i] = levels[code[static_cast<std::size_t>(i) * ncol]];
    }
  });
}

inline IntegerMatrix decode_cat_state(const CatState& state) {
  IntegerMatrix out = Rcpp::no_init(state.nrow, state.ncol);
  decode_into(state, INTEGER(out));
  return out;
}

inline IntegerMatrix make_index_matrix(int nrow, int ncol) {
  IntegerMatrix index = Rcpp::no_init(nrow, ncol);
  int* dst = INTEGER(index);
  const int n = nrow * ncol;
  for (int k = 0; k < n; ++k) dst[k] = k + 1;
  return index;
}

inline bool is_index_output(const std::string& output) { return output == "index"; }

// ---------------------------------------------------------------------------------
// Draws

// One step of the downward (Fisher-Yates) shuffle: a position in 0 ... i from the
// uniform u. Rf_runif(0, 1) gives 0 < u < 1, and for such u the rounded product
// (i + 1) * u stays below i + 1 (the largest u, 1 - 2^-53, takes i + 1 down by at
// least half a unit in its last place), so truncation, its floor, is at most i. R
// rejects a user-supplied generator's values outside (0, 1) but passes a NaN on;
// converting a NaN to int is undefined, so it is caught before and gives 0 (what
// the conversion yields on x86, where the routines have always run).
inline int shuffle_target(int i, double u) {
  const double t = (i + 1) * u;
  return t >= 0 ? static_cast<int>(t) : 0;
}

inline int draw_shuffle_target(int i) { return shuffle_target(i, Rf_runif(0.0, 1.0)); }

// Long runs must answer Ctrl-C. Rcpp::checkUserInterrupt throws, so the scopes
// unwind and R's generator state is saved before R handles the interrupt.
struct InterruptPoll {
  uint32_t work = 0;
};

constexpr int kPollPiece = 1 << 16;

inline void poll_interrupt(InterruptPoll& poll, uint32_t amount) {
  poll.work += amount;
  if (poll.work >= static_cast<uint32_t>(kPollPiece)) {
    poll.work = 0;
    Rcpp::checkUserInterrupt();
  }
}

// Runs body(from, to) over [0, n) in pieces of kPollPiece, polling after each, for
// loops over a line: a single line can hold nearly all of a matrix's cells.
template <class Body>
inline void in_polled_pieces(InterruptPoll& poll, int n, Body body) {
  for (int from = 0; from < n; from += kPollPiece) {
    const int to = n - from > kPollPiece ? from + kPollPiece : n;
    body(from, to);
    poll_interrupt(poll, static_cast<uint32_t>(to - from));
  }
}

// The run of c0cat and r0cat. A shuffle only rearranges cells within their column
// (or row) and never compares them, so decoding shuffled codes gives exactly the
// input's values moved the same way, and the index form is that move applied to the
// cell numbers. The shuffle is therefore applied directly to the result: a copy of
// the input's values, or the initial index numbering. That spares the encoding and
// decoding passes, which would cost about as much as all the draws together.
// `shuffle(cells, nrow, ncol)` rearranges the column-major result in place.
template <class Shuffle>
IntegerMatrix run_shuffle(IntegerMatrix mat, int n_iter, const std::string& output,
                          Shuffle shuffle) {
  if (!Rf_isMatrix(mat)) throw Rcpp::not_a_matrix();
  const int nrow = mat.nrow();
  const int ncol = mat.ncol();
  if (nrow == 0 || n_iter < 1 || ncol == 0) return mat;
  const bool index_output = is_index_output(output);
  Rcpp::RNGScope rng_scope;
  check_matrix_shape(mat);
  check_cell_count(nrow, ncol);
  IntegerMatrix result = index_output ? make_index_matrix(nrow, ncol) : copy_of_matrix(mat);
  shuffle(INTEGER(result), nrow, ncol);
  return result;
}

// The downward shuffle of one contiguous line of k entries, polling every
// kPollPiece steps.
inline void shuffle_line(int* line, int k, InterruptPoll& poll) {
  for (int top = k - 1; top >= 1; top -= kPollPiece) {
    const int bottom = top > kPollPiece ? top - kPollPiece : 0;
    for (int i = top; i > bottom; --i) {
      const int j = draw_shuffle_target(i);
      std::swap(line[i], line[j]);
    }
    poll_interrupt(poll, static_cast<uint32_t>(top - bottom));
  }
}

// ---------------------------------------------------------------------------------
// Weighted pair sampler (Walker's alias method, built in Vose's manner)

struct WeightedPairSampler {
  int n_items = 0;
  int n_pairs = 0;
  bool weighted = false;
  std::vector<double> prob;
  std::vector<int> alias;
  std::vector<int> first;
  std::vector<int> second;
};

struct Pair {
  int x;
  int y;
};

// n(n - 1)/2 in 64 bits; weights need it to fit a 32-bit count.
inline int64_t pair_count(int n) { return static_cast<int64_t>(n) * (n - 1) / 2; }

inline int checked_pair_count(int n) {
  const int64_t m = pair_count(n);
  if (m > INT_MAX) Rcpp::stop("Too many items for a weight matrix.");
  return static_cast<int>(m);
}

// Walker's alias table over m slots, built in Vose's manner from the weights scaled
// to a mean of 1 (slot k drawn with probability scaled[k] / m). Slots below 1 and
// slots at or above it wait in last-in first-out work lists; which slot becomes
// whose alias depends on that order, and every weighted draw with it.
struct AliasTable {
  std::vector<double> prob;
  std::vector<int> alias;
};

inline AliasTable build_alias_table(std::vector<double> scaled) {
  const int m = static_cast<int>(scaled.size());
  AliasTable t;
  t.prob.assign(m, 0.0);
  t.alias.assign(m, 0);
  std::vector<int> small, large;
  small.reserve(m);
  large.reserve(m);
  for (int k = 0; k < m; ++k) {
    if (scaled[k] < 1.0) {
      small.push_back(k);
    } else {
      large.push_back(k);
    }
  }
  while (!small.empty() && !large.empty()) {
    const int s_slot = small.back();
    small.pop_back();
    const int l_slot = large.back();
    large.pop_back();
    t.prob[s_slot] = scaled[s_slot];
    t.alias[s_slot] = l_slot;
    scaled[l_slot] = (scaled[l_slot] + scaled[s_slot]) - 1.0;
    if (scaled[l_slot] < 1.0) {
      small.push_back(l_slot);
    } else {
      large.push_back(l_slot);
    }
  }
  for (int k : small) {
    t.prob[k] = 1.0;
    t.alias[k] = k;
  }
  for (int k : large) {
    t.prob[k] = 1.0;
    t.alias[k] = k;
  }
  return t;
}

// A sampler of unordered pairs of n items: uniform without weights, otherwise by an
// alias table over the pairs (a, b), a < b, numbered a-major.
inline WeightedPairSampler make_pair_sampler(int n, const std::vector<double>& weights) {
  WeightedPairSampler s;
  s.n_items = n;
  s.weighted = !weights.empty();
  if (!s.weighted) {
    // Without weights the count is only informative; the uniform draw never reads it.
    const int64_t m = pair_count(n);
    s.n_pairs = m > INT_MAX ? INT_MAX : static_cast<int>(m);
    return s;
  }
  const int m = checked_pair_count(n);
  s.n_pairs = m;
  if (m == 0) return s;

  double total = 0.0;
  for (int k = 0; k < m; ++k) total += weights[k];
  // A NaN total (an NA weight) counts as positive: the table is built and every
  // slot ends up drawn uniformly, still with the weighted draw's two uniforms.
  if (total <= 0) {
    s.weighted = false;
    return s;
  }

  s.first.assign(m, 0);
  s.second.assign(m, 0);
  for (int a = 0, k = 0; a < n - 1; ++a) {
    for (int b = a + 1; b < n; ++b, ++k) {
      s.first[k] = a;
      s.second[k] = b;
    }
  }
  // Finite weights can still overflow their sum, which would scale every weight to
  // 0. Divided by the largest they describe the same draws and sum to at most m.
  // Sums that are finite take the usual road, so no other draw changes.
  double divisor = 1.0;
  if (!std::isfinite(total)) {
    double largest = 0.0;
    bool finite = true;
    for (int k = 0; k < m; ++k) {
      finite = finite && std::isfinite(weights[k]);
      largest = std::max(largest, weights[k]);
    }
    if (finite) {
      divisor = largest;
      total = 0.0;
      for (int k = 0; k < m; ++k) total += weights[k] / divisor;
    }
  }
  std::vector<double> scaled(m);
  for (int k = 0; k < m; ++k) {
    scaled[k] = ((weights[k] / divisor) / total) * static_cast<double>(m);
  }
  AliasTable table = build_alias_table(std::move(scaled));
  s.prob.swap(table.prob);
  s.alias.swap(table.alias);
  return s;
}

// Reads the strict upper triangle of the leading n x n block of W.
inline WeightedPairSampler make_pair_sampler_from_matrix(int n, const NumericMatrix& W) {
  check_matrix_shape(W);
  const int r = W.nrow();
  if (r == 0) return make_pair_sampler(n, std::vector<double>());
  const int m = checked_pair_count(n);
  if (n >= 2 && (r < n || W.ncol() < n)) {
    Rcpp::stop("Weight matrix must be at least %d x %d.", n, n);
  }
  std::vector<double> weights(m, 0.0);
  const double* w = REAL(W);
  for (int a = 0, k = 0; a < n - 1; ++a) {
    for (int b = a + 1; b < n; ++b, ++k) {
      const double x = w[a + static_cast<R_xlen_t>(b) * r];
      if (x < 0) Rcpp::stop("Weight matrix contains negative values.");
      weights[k] = x;
    }
  }
  return make_pair_sampler(n, weights);
}

inline Pair draw_pair(const WeightedPairSampler& s) {
  Pair p;
  if (s.weighted) {
    const int m = s.n_pairs;
    // Uniforms are never negative, so truncation is the floor.
    const double u = Rf_runif(0.0, static_cast<double>(m));
    int k = static_cast<int>(u);
    if (k >= m) k = m - 1;
    const int slot = s.prob[k] > u - k ? k : s.alias[k];
    p.x = s.first[slot];
    p.y = s.second[slot];
    const double coin = Rf_runif(0.0, 1.0);
    if (coin < 0.5) std::swap(p.x, p.y);
  } else {
    const int n = s.n_items;
    p.x = static_cast<int>(Rf_runif(0.0, n));
    p.y = static_cast<int>(Rf_runif(0.0, n - 1));
    if (p.y >= p.x) ++p.y;
  }
  return p;
}

// ---------------------------------------------------------------------------------
// Swap-family run frame

// Vertical steps move values within their columns (across a pair of rows);
// horizontal steps move them within their rows (across a pair of columns).
enum class Direction { vertical, horizontal };
enum class SwapMode { vertical, horizontal, alternating };

// The points at which curvecat departs from the two swap algorithms. Each algorithm
// names its own constant, field by field, in its file.
struct FamilyRules {
  bool needs_two_columns;      // with fewer, the call hands back its input untouched
  bool draws_both_pairs;       // every step draws a row pair and a column pair
  Direction alternating_even;  // direction of iterations 0, 2, 4, ... in "alternating"
  // The steps read the codes of a CatState; otherwise they see the input's values,
  // which serve a test for equality as well as codes do, and the value form of the
  // result is the copy they moved, with no encoding or decoding.
  bool needs_codes;
};

struct RunContext {
  int nrow;
  int ncol;
  int n_levels;  // the number of codes, when the steps read codes
  int* cells;    // row-major codes, or else the column-major values
  int* index;    // column-major index matrix, or nullptr in the value form
  const WeightedPairSampler& rows;
  const WeightedPairSampler& cols;
  InterruptPoll& poll;
};

inline SwapMode parse_swaps(const std::string& swaps) {
  if (swaps == "vertical") return SwapMode::vertical;
  if (swaps == "horizontal") return SwapMode::horizontal;
  if (swaps == "alternating") return SwapMode::alternating;
  Rcpp::stop(
      "Invalid swaps parameter. Must be 'vertical', 'horizontal', or 'alternating'.");
}

inline WeightedPairSampler sampler_from_weights(int n, Nullable<NumericMatrix>& weights) {
  if (weights.isNull()) return make_pair_sampler(n, std::vector<double>());
  NumericMatrix W(coerce_unwind_safe(weights.get(), REALSXP));
  return make_pair_sampler_from_matrix(n, W);
}

inline WeightedPairSampler uniform_sampler(int n) {
  return make_pair_sampler(n, std::vector<double>());
}

// Tries the checkerboard swap on rows r1, r2 and columns c1, c2 of the column-major
// values X: w x over x w (w != x) becomes x w over w x. Both directions leave those
// values (a checkerboard reads the same with its columns or its rows exchanged);
// they differ in how the index entries move: along the rows (horizontal) or along
// the columns (vertical).
inline bool try_swap(Direction dir, int* X, int nrow, int* index, int r1, int r2, int c1,
                     int c2) {
  if (r1 == r2 || c1 == c2) return false;
  int* col1 = X + static_cast<std::ptrdiff_t>(c1) * nrow;
  int* col2 = X + static_cast<std::ptrdiff_t>(c2) * nrow;
  const int w = col1[r1];
  const int x = col2[r1];
  if (x == w || col2[r2] != w || col1[r2] != x) return false;
  std::swap(col1[r1], col2[r1]);
  std::swap(col1[r2], col2[r2]);
  if (index) {
    if (dir == Direction::horizontal) {
      std::swap(index[r1 + c1 * nrow], index[r1 + c2 * nrow]);
      std::swap(index[r2 + c1 * nrow], index[r2 + c2 * nrow]);
    } else {
      std::swap(index[r1 + c1 * nrow], index[r2 + c1 * nrow]);
      std::swap(index[r1 + c2 * nrow], index[r2 + c2 * nrow]);
    }
  }
  return true;
}

// The run procedure of curvecat, swapcat and tswapcat. `step` makes one iteration:
// step(RunContext&, Direction) with the direction of that iteration.
template <class Step>
IntegerMatrix run_swap_family(const FamilyRules& rules, Step& step, IntegerMatrix mat,
                              int n_iter, const std::string& swaps,
                              const std::string& output, Nullable<NumericMatrix> wt_row,
                              Nullable<NumericMatrix> wt_col) {
  const int nrow = mat.nrow();
  const int ncol = mat.ncol();
  if (n_iter <= 0 || nrow <= 1 || (rules.needs_two_columns && ncol <= 1)) {
    return mat;
  }
  const bool index_output = is_index_output(output);
  Rcpp::RNGScope rng_scope;
  CatState state;
  IntegerMatrix values;
  if (rules.needs_codes) {
    state = make_cat_state_from_matrix(mat);
  } else {
    check_matrix(mat);
    values = copy_of_matrix(mat);
  }
  IntegerMatrix index;
  if (index_output) index = make_index_matrix(nrow, ncol);
  const SwapMode mode = parse_swaps(swaps);

  WeightedPairSampler rows, cols;
  bool uses_rows = true, uses_cols = true;
  switch (mode) {
    case SwapMode::vertical:
      rows = sampler_from_weights(nrow, wt_row);
      if (rules.draws_both_pairs) cols = uniform_sampler(ncol);
      uses_cols = rules.draws_both_pairs;
      break;
    case SwapMode::horizontal:
      cols = sampler_from_weights(ncol, wt_col);
      if (rules.draws_both_pairs) rows = uniform_sampler(nrow);
      uses_rows = rules.draws_both_pairs;
      break;
    case SwapMode::alternating:
      rows = sampler_from_weights(nrow, wt_row);
      cols = sampler_from_weights(ncol, wt_col);
      break;
  }

  const bool run = (!uses_rows || nrow >= 2) && (!uses_cols || ncol >= 2);
  if (run) {
    InterruptPoll poll;
    RunContext ctx{nrow,
                   ncol,
                   state.n_levels,
                   rules.needs_codes ? state.codes.get() : INTEGER(values),
                   index_output ? INTEGER(index) : nullptr,
                   rows,
                   cols,
                   poll};
    const Direction fixed =
        mode == SwapMode::horizontal ? Direction::horizontal : Direction::vertical;
    const Direction odd = rules.alternating_even == Direction::vertical
                              ? Direction::horizontal
                              : Direction::vertical;
    for (int it = 0; it < n_iter; ++it) {
      Direction dir = fixed;
      if (mode == SwapMode::alternating)
        dir = (it % 2 == 0) ? rules.alternating_even : odd;
      step(ctx, dir);
    }
  }
  if (index_output) return index;
  return rules.needs_codes ? decode_cat_state(state) : values;
}

// ---------------------------------------------------------------------------------
// Algorithm entries

IntegerMatrix c0cat_cpp(IntegerMatrix mat, int n_iter, std::string output);
IntegerMatrix r0cat_cpp(IntegerMatrix mat, int n_iter, std::string output);
IntegerMatrix curvecat_cpp(IntegerMatrix mat, int n_iter, std::string swaps,
                           std::string output, Nullable<NumericMatrix> wt_row,
                           Nullable<NumericMatrix> wt_col);
IntegerMatrix swapcat_cpp(IntegerMatrix mat, int n_iter, std::string swaps,
                          std::string output, Nullable<NumericMatrix> wt_row,
                          Nullable<NumericMatrix> wt_col);
IntegerMatrix tswapcat_cpp(IntegerMatrix mat, int n_iter, std::string swaps,
                           std::string output, Nullable<NumericMatrix> wt_row,
                           Nullable<NumericMatrix> wt_col);

}  // namespace morvane

#endif  // MORVANE_H
