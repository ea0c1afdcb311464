// curvecat: curveball trades between two drawn rows or two drawn columns.
//
// At every position where the two lines differ, the two categories stay at that
// position but which line gets which is dealt out afresh, separately for every
// unordered pair of categories, so each line keeps its counts of every category.
//
// The groups of a trade (one per pair of categories) consume uniforms in a fixed
// visiting order: that of a chained hash map with a given bucket-count schedule, in
// which a new group goes in front of the first group of its bucket, or else at the
// very front. The same-bucket groups therefore always sit together, and the order
// is a function of ages alone: buckets by the age of their oldest group, youngest
// first, and within a bucket the youngest group first. A growth rebuild re-inserts
// the groups in their current order, which simply makes that order the new ages.
// GroupMap computes this order directly instead of relying on any standard
// library's hash-map internals, and keeps all its storage between trades.
#include "morvane.h"

namespace morvane {

struct CurvecatGroup {
  std::vector<int> positions;
  std::vector<unsigned char> x_high;  // 1 where line x holds hi
  int lo;
  int hi;
  int x_low_count;
};

namespace {

int start_bucket_count(int r) {
  static const int table[33] = {2,  2,  2,  3,  5,  5,  7,  7,  11, 11, 11,
                                11, 13, 13, 17, 17, 17, 17, 19, 19, 23, 23,
                                23, 23, 29, 29, 29, 29, 29, 29, 31, 31, 37};
  return table[r];
}

uint64_t next_bucket_count(uint64_t b) {
  static const uint64_t chain[] = {
      37,        79,        167,       337,        709,        1493,      3209,
      6427,      12983,     26267,     53201,      107897,     218971,    444487,
      902483,    1832561,   3721303,   7556579,    15345007,   31160981,  63278561,
      128499677, 260944219, 529899637, 1076067617, 2185171673ULL};
  for (uint64_t c : chain) {
    if (c > b) return c;
  }
  return b;  // unreachable: a line holds fewer than 2^31 positions
}

inline uint64_t group_key(int lo, int hi) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(lo)) << 32) |
         static_cast<uint32_t>(hi);
}

// The groups of one trade and everything needed to find and order them.
struct GroupMap {
  std::vector<CurvecatGroup> pool;  // pool[0 .. n_groups) in order of creation
  int n_groups = 0;

  // Finding a pair's group: a dense lo x hi table for few levels, else hashing.
  int n_levels = 0;
  bool dense = false;
  std::vector<int> dense_slot;  // -1 or the group of pair (lo, hi) at lo * n_levels + hi
  std::vector<uint64_t> hash_key;
  std::vector<int> hash_group;
  std::vector<uint32_t> hash_stamp;  // a slot is live when it holds the trade's stamp
  uint32_t hash_mask = 0;
  uint32_t stamp = 1;

  // Visiting order.
  std::vector<int> ages, visit, next_in_bucket, bucket_head, buckets_used;
};

void init_group_map(GroupMap& gm, int n_levels) {
  gm.n_levels = n_levels;
  gm.dense = n_levels <= 256;
  if (gm.dense) gm.dense_slot.assign(static_cast<std::size_t>(n_levels) * n_levels, -1);
}

inline uint32_t hash_slot(const GroupMap& gm, uint64_t key) {
  return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & gm.hash_mask;
}

void grow_hash(GroupMap& gm) {
  const std::size_t capacity = gm.hash_key.empty() ? 64 : 2 * gm.hash_key.size();
  gm.hash_key.assign(capacity, 0);
  gm.hash_group.assign(capacity, -1);
  gm.hash_stamp.assign(capacity, 0);
  gm.hash_mask = static_cast<uint32_t>(capacity - 1);
  for (int g = 0; g < gm.n_groups; ++g) {
    const uint64_t key = group_key(gm.pool[g].lo, gm.pool[g].hi);
    uint32_t h = hash_slot(gm, key);
    while (gm.hash_stamp[h] == gm.stamp) h = (h + 1) & gm.hash_mask;
    gm.hash_key[h] = key;
    gm.hash_group[h] = g;
    gm.hash_stamp[h] = gm.stamp;
  }
}

int new_group(GroupMap& gm, int lo, int hi) {
  const int g = gm.n_groups++;
  if (g == static_cast<int>(gm.pool.size())) gm.pool.emplace_back();
  CurvecatGroup& group = gm.pool[g];
  group.lo = lo;
  group.hi = hi;
  group.x_low_count = 0;
  return g;
}

inline int find_or_add_group(GroupMap& gm, int lo, int hi) {
  if (gm.dense) {
    int& slot = gm.dense_slot[static_cast<std::size_t>(lo) * gm.n_levels + hi];
    if (slot < 0) slot = new_group(gm, lo, hi);
    return slot;
  }
  if (2 * (gm.n_groups + 1) > static_cast<int>(gm.hash_key.size())) grow_hash(gm);
  const uint64_t key = group_key(lo, hi);
  uint32_t h = hash_slot(gm, key);
  while (gm.hash_stamp[h] == gm.stamp) {
    if (gm.hash_key[h] == key) return gm.hash_group[h];
    h = (h + 1) & gm.hash_mask;
  }
  const int g = new_group(gm, lo, hi);
  gm.hash_key[h] = key;
  gm.hash_group[h] = g;
  gm.hash_stamp[h] = gm.stamp;
  return g;
}

void clear_group_map(GroupMap& gm) {
  for (int g = 0; g < gm.n_groups; ++g) {
    CurvecatGroup& group = gm.pool[g];
    if (gm.dense) {
      gm.dense_slot[static_cast<std::size_t>(group.lo) * gm.n_levels + group.hi] = -1;
    }
    group.positions.clear();
    group.x_high.clear();
  }
  gm.n_groups = 0;
  if (!gm.dense && ++gm.stamp == 0) {
    // After 2^32 trades the stamps wrap; start them afresh.
    std::fill(gm.hash_stamp.begin(), gm.hash_stamp.end(), 0);
    gm.stamp = 1;
  }
}

// The sequence a map with `buckets` buckets holds after inserting, oldest first, the
// groups ages[0 .. n): buckets youngest-first by their oldest member, each bucket
// youngest member first. Written to gm.visit.
void order_by_buckets(GroupMap& gm, uint64_t buckets, int n) {
  if (gm.bucket_head.size() < buckets) gm.bucket_head.resize(buckets, -1);
  gm.buckets_used.clear();
  for (int t = 0; t < n; ++t) {
    const int g = gm.ages[t];
    const uint64_t b = group_key(gm.pool[g].lo, gm.pool[g].hi) % buckets;
    int& head = gm.bucket_head[b];
    if (head < 0) gm.buckets_used.push_back(static_cast<int>(b));
    gm.next_in_bucket[g] = head;
    head = g;
  }
  gm.visit.clear();
  for (auto b = gm.buckets_used.rbegin(); b != gm.buckets_used.rend(); ++b) {
    for (int g = gm.bucket_head[*b]; g >= 0; g = gm.next_in_bucket[g]) {
      gm.visit.push_back(g);
    }
    gm.bucket_head[*b] = -1;
  }
}

// Replays the map's growth (it happens at fixed group counts) to find the order in
// which the re-dealing visits the groups. Leaves it in gm.visit.
void visiting_order(GroupMap& gm, int line_length) {
  const int m = gm.n_groups;
  if (gm.next_in_bucket.size() < static_cast<std::size_t>(m)) {
    gm.next_in_bucket.resize(m);
  }
  uint64_t buckets = start_bucket_count(std::min(line_length, 32));
  gm.ages.clear();
  int created = 0;
  while (true) {
    const uint64_t threshold = buckets;
    while (created < m && static_cast<uint64_t>(created) < threshold) {
      gm.ages.push_back(created++);
    }
    order_by_buckets(gm, buckets, created);
    if (created == m) return;
    // The map holds `threshold` groups and is about to create another: it grows and
    // re-inserts its groups in their current order.
    gm.ages.swap(gm.visit);
    buckets = next_bucket_count(buckets);
  }
}

// One trade between lines x and y. Line x's value at position p is
// codes[x0 + p * stride], its index entry index[ix0 + p * istride]; likewise for y.
void trade_lines(GroupMap& gm, int* codes, std::ptrdiff_t x0, std::ptrdiff_t y0,
                 std::ptrdiff_t stride, int length, int* index, std::ptrdiff_t ix0,
                 std::ptrdiff_t iy0, std::ptrdiff_t istride) {
  int* cx = codes + x0;
  int* cy = codes + y0;
  for (int p = 0; p < length; ++p) {
    const int a = cx[p * stride];
    const int b = cy[p * stride];
    if (a == b) continue;
    const bool x_high = a > b;
    CurvecatGroup& group =
        gm.pool[find_or_add_group(gm, x_high ? b : a, x_high ? a : b)];
    group.positions.push_back(p);
    group.x_high.push_back(x_high);
    if (!x_high) ++group.x_low_count;
  }
  if (gm.n_groups == 0) return;
  visiting_order(gm, length);

  for (int g : gm.visit) {
    CurvecatGroup& group = gm.pool[g];
    int* pos = group.positions.data();
    unsigned char* high = group.x_high.data();
    const int k = static_cast<int>(group.positions.size());
    for (int i = k - 1; i >= 1; --i) {
      const int j = draw_shuffle_target(i);
      std::swap(pos[i], pos[j]);
      std::swap(high[i], high[j]);
    }
    // Line x gets lo at the first x_low_count entries. Where that differs from what
    // it held, the two lines' values (lo and hi) trade places.
    for (int e = 0; e < k; ++e) {
      const bool gets_lo = e < group.x_low_count;
      const bool had_lo = high[e] == 0;
      if (gets_lo == had_lo) continue;
      const std::ptrdiff_t p = pos[e];
      std::swap(cx[p * stride], cy[p * stride]);
      if (index) std::swap(index[ix0 + p * istride], index[iy0 + p * istride]);
    }
  }
  clear_group_map(gm);
}

// Vertical step: rows x and y trade across the columns.
void trade_rows(GroupMap& gm, CatState& state, int* index, int x, int y) {
  if (state.ncol == 0 || x == y) return;
  const std::ptrdiff_t ncol = state.ncol;
  trade_lines(gm, state.codes.data(), x * ncol, y * ncol, 1, state.ncol, index, x, y,
              state.nrow);
}

// Horizontal step: columns x and y trade across the rows.
void trade_cols(GroupMap& gm, CatState& state, int* index, int x, int y) {
  if (state.nrow == 0 || x == y) return;
  const std::ptrdiff_t nrow = state.nrow;
  trade_lines(gm, state.codes.data(), x, y, state.ncol, state.nrow, index, x * nrow,
              y * nrow, 1);
}

struct CurvecatStep {
  GroupMap groups;
  bool ready = false;

  void operator()(RunContext& ctx, Direction dir) {
    if (!ready) {
      init_group_map(groups, ctx.state.n_levels);
      ready = true;
    }
    if (dir == Direction::vertical) {
      const Pair p = draw_pair(ctx.rows);
      trade_rows(groups, ctx.state, ctx.index, p.x, p.y);
      poll_interrupt(ctx.poll, 1 + static_cast<uint32_t>(ctx.state.ncol));
    } else {
      const Pair p = draw_pair(ctx.cols);
      trade_cols(groups, ctx.state, ctx.index, p.x, p.y);
      poll_interrupt(ctx.poll, 1 + static_cast<uint32_t>(ctx.state.nrow));
    }
  }
};

}  // namespace

IntegerMatrix curvecat_cpp(IntegerMatrix mat, int n_iter, std::string swaps,
                           std::string output, Nullable<NumericMatrix> wt_row,
                           Nullable<NumericMatrix> wt_col) {
  const FamilyRules rules{false, false, Direction::vertical};
  CurvecatStep step;
  return run_swap_family(rules, step, mat, n_iter, swaps, output, wt_row, wt_col);
}

}  // namespace morvane
