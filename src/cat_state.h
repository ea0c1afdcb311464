// The encoding of a matrix's cells into codes (CatState), with its level map, its
// decoding and the renumbering that a fresh encoding would give.
#ifndef MORVANE_CAT_STATE_H
#define MORVANE_CAT_STATE_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace morvane {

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

// The codes of the column-major nrow x ncol cells at src.
inline CatState make_cat_state(const int* src, int nrow, int ncol) {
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

// Sets `to`, a state of the same shape, to `from`; allocates nothing once `to`
// has held as many levels.
inline void assign_cat_state(const CatState& from, CatState& to) {
  const std::size_t n_cells = static_cast<std::size_t>(from.nrow) * from.ncol;
  std::copy(from.codes.get(), from.codes.get() + n_cells, to.codes.get());
  to.levels.assign(from.levels.begin(), from.levels.end());
  to.n_levels = from.n_levels;
}

inline CatState copy_cat_state(const CatState& from) {
  CatState to;
  to.nrow = from.nrow;
  to.ncol = from.ncol;
  to.codes.reset(new int[static_cast<std::size_t>(from.nrow) * from.ncol]);
  assign_cat_state(from, to);
  return to;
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
      for (int i = i0; i < i1; ++i)
        column[i] = levels[code[static_cast<std::size_t>(i) * ncol]];
    }
  });
}

// Renumbers the codes by first appearance in the row-major scan, as encoding the
// values afresh would number them, and reorders `levels` to match. A chain of
// curvecat calls re-encodes its input at every call, and the trade's visiting
// order depends on that numbering, so a chain run in one piece must renumber
// wherever a new call would have started.
inline void renumber_codes(CatState& state, std::vector<int>& scratch) {
  const int n_levels = state.n_levels;
  scratch.assign(n_levels, -1);
  int* to = scratch.data();
  int* codes = state.codes.get();
  const std::size_t n_cells = static_cast<std::size_t>(state.nrow) * state.ncol;
  int seen = 0;
  bool identity = true;
  for (std::size_t k = 0; k < n_cells && seen < n_levels; ++k) {
    if (to[codes[k]] < 0) {
      identity = identity && codes[k] == seen;
      to[codes[k]] = seen++;
    }
  }
  if (identity) return;
  for (int c = 0; c < n_levels; ++c) {
    if (to[c] < 0) to[c] = seen++;  // a level no cell holds keeps a code of its own
  }
  for (std::size_t k = 0; k < n_cells; ++k) codes[k] = to[codes[k]];
  std::vector<int> levels(n_levels);
  for (int c = 0; c < n_levels; ++c) levels[to[c]] = state.levels[c];
  state.levels.swap(levels);
}

}  // namespace morvane

#endif  // MORVANE_CAT_STATE_H
