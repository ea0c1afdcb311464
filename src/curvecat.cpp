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

// One pair of categories {lo, hi} that the two lines show at some positions. Its
// entries, one per position, sit at entries[first .. first + size) of the trade's
// storage; an entry packs the position p as p << 1 with a low bit of 1 where line x
// holds lo there.
struct CurvecatGroup {
  int lo;
  int hi;
  int x_low_count;
  int first;
  int size;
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
      37,        79,        167,       337,        709,          1493,     3209,
      6427,      12983,     26267,     53201,      107897,       218971,   444487,
      902483,    1832561,   3721303,   7556579,    15345007,     31160981, 63278561,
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

// Everything a trade needs, kept for the whole call so that once its buffers have
// grown a trade allocates nothing.
//
// With few categories every pair (lo, hi) owns a run of `stride` slots in `slots`,
// and a position goes straight into its pair's run (positions where the lines agree
// into a spare run), with no search and no branch on the data. With many categories
// that would take too much memory, so pairs are numbered through a hash table and
// the positions sorted by pair in a second pass.
struct GroupMap {
  int n_levels = 0;
  bool dense = false;
  int stride = 0;
  std::vector<uint32_t> slots;  // dense: (n_levels^2 + 1) runs of `stride`
  std::vector<int> count;       // dense: entries in each run
  std::vector<int> active;      // dense: the pairs met in a trade

  std::vector<uint32_t> entries;  // sorted: the entries, group by group
  std::vector<int> group_of;      // sorted: each position's group, or -1
  std::vector<uint64_t> hash_key;
  std::vector<int> hash_group;
  std::vector<uint32_t> hash_stamp;  // a slot is live when it holds the trade's stamp
  uint32_t hash_mask = 0;
  uint32_t stamp = 1;

  std::vector<CurvecatGroup> groups;  // in order of creation
  std::vector<int> ages, visit, next_in_bucket, bucket_head, buckets_used;
  // dense: the bucket of every pair under each bucket count met so far, which
  // spares a 64-bit division per group and trade
  std::vector<std::pair<uint64_t, std::vector<int>>> bucket_tables;
};

// The bucket of a group's key among `buckets` buckets.
const int* dense_bucket_table(GroupMap& gm, uint64_t buckets) {
  for (auto& t : gm.bucket_tables) {
    if (t.first == buckets) return t.second.data();
  }
  const int K = gm.n_levels;
  std::vector<int> table(static_cast<std::size_t>(K) * K);
  for (int lo = 0; lo < K; ++lo) {
    for (int hi = 0; hi < K; ++hi) table[lo * K + hi] = group_key(lo, hi) % buckets;
  }
  gm.bucket_tables.emplace_back(buckets, std::move(table));
  return gm.bucket_tables.back().second.data();
}

void init_group_map(GroupMap& gm, int n_levels, int max_length) {
  gm.n_levels = n_levels;
  const double pairs = static_cast<double>(n_levels) * n_levels;
  // The dense runs pay off while scanning the pairs costs less than the positions.
  gm.dense = pairs <= 4.0 * max_length + 64 && (pairs + 1) * max_length <= (1 << 22);
  if (gm.dense) {
    gm.stride = max_length;
    gm.slots.resize(static_cast<std::size_t>(pairs + 1) * max_length);
    gm.count.assign(static_cast<std::size_t>(pairs) + 1, 0);
  }
}

// Groups of the dense layout, found after the positions are placed.
void collect_dense_groups(GroupMap& gm) {
  const int K = gm.n_levels;
  const int spare = K * K;
  gm.count[spare] = 0;
  gm.active.clear();
  for (int q = 0; q < spare; ++q) {
    if (gm.count[q]) gm.active.push_back(q);
  }
  // A group is created at its first position, which heads its run.
  const uint32_t* slots = gm.slots.data();
  const std::size_t stride = gm.stride;
  std::sort(gm.active.begin(), gm.active.end(),
            [&](int a, int b) { return slots[a * stride] < slots[b * stride]; });
  gm.groups.clear();
  for (int q : gm.active) {
    CurvecatGroup g;
    g.lo = q / K;
    g.hi = q % K;
    g.first = static_cast<int>(q * stride);
    g.size = gm.count[q];
    gm.count[q] = 0;
    gm.groups.push_back(g);
  }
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
  for (int g = 0; g < static_cast<int>(gm.groups.size()); ++g) {
    const uint64_t key = group_key(gm.groups[g].lo, gm.groups[g].hi);
    uint32_t h = hash_slot(gm, key);
    while (gm.hash_stamp[h] == gm.stamp) h = (h + 1) & gm.hash_mask;
    gm.hash_key[h] = key;
    gm.hash_group[h] = g;
    gm.hash_stamp[h] = gm.stamp;
  }
}

int find_or_add_group(GroupMap& gm, int lo, int hi) {
  if (2 * (gm.groups.size() + 1) > gm.hash_key.size()) grow_hash(gm);
  const uint64_t key = group_key(lo, hi);
  uint32_t h = hash_slot(gm, key);
  while (gm.hash_stamp[h] == gm.stamp) {
    if (gm.hash_key[h] == key) return gm.hash_group[h];
    h = (h + 1) & gm.hash_mask;
  }
  const int g = static_cast<int>(gm.groups.size());
  gm.groups.push_back(CurvecatGroup{lo, hi, 0, 0, 0});
  gm.hash_key[h] = key;
  gm.hash_group[h] = g;
  gm.hash_stamp[h] = gm.stamp;
  return g;
}

void end_sorted_trade(GroupMap& gm) {
  if (++gm.stamp == 0) {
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
  const int* table = gm.dense ? dense_bucket_table(gm, buckets) : nullptr;
  for (int t = 0; t < n; ++t) {
    const int g = gm.ages[t];
    const CurvecatGroup& group = gm.groups[g];
    const uint64_t b = table ? table[group.lo * gm.n_levels + group.hi]
                             : group_key(group.lo, group.hi) % buckets;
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
  const int m = static_cast<int>(gm.groups.size());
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
  uint32_t* entries;
  if (gm.dense) {
    const int K = gm.n_levels;
    const int spare = K * K;
    uint32_t* slots = gm.slots.data();
    int* count = gm.count.data();
    const std::size_t run = gm.stride;
    for (int p = 0; p < length; ++p) {
      const int a = cx[p * stride];
      const int b = cy[p * stride];
      const int lo = a < b ? a : b;
      const int hi = a ^ b ^ lo;
      const int q = a != b ? lo * K + hi : spare;
      slots[q * run + count[q]++] = (static_cast<uint32_t>(p) << 1) | (a < b);
    }
    collect_dense_groups(gm);
    entries = slots;
  } else {
    gm.groups.clear();
    if (gm.group_of.size() < static_cast<std::size_t>(length)) gm.group_of.resize(length);
    int* group_of = gm.group_of.data();
    for (int p = 0; p < length; ++p) {
      const int a = cx[p * stride];
      const int b = cy[p * stride];
      if (a == b) {
        group_of[p] = -1;
        continue;
      }
      const int g = find_or_add_group(gm, a < b ? a : b, a < b ? b : a);
      ++gm.groups[g].size;
      group_of[p] = g;
    }
    int offset = 0;
    for (CurvecatGroup& g : gm.groups) {
      g.first = offset;
      offset += g.size;
      g.size = 0;
    }
    if (gm.entries.size() < static_cast<std::size_t>(offset)) gm.entries.resize(offset);
    entries = gm.entries.data();
    for (int p = 0; p < length; ++p) {
      const int g = group_of[p];
      if (g < 0) continue;
      CurvecatGroup& group = gm.groups[g];
      entries[group.first + group.size++] =
          (static_cast<uint32_t>(p) << 1) | (cx[p * stride] < cy[p * stride]);
    }
    end_sorted_trade(gm);
  }
  if (gm.groups.empty()) return;
  visiting_order(gm, length);

  for (int g : gm.visit) {
    CurvecatGroup& group = gm.groups[g];
    uint32_t* e = entries + group.first;
    const int k = group.size;
    int x_low_count = 0;
    for (int i = 0; i < k; ++i) x_low_count += e[i] & 1;
    group.x_low_count = x_low_count;
    const int lo = group.lo, hi = group.hi;
    // Line x gets lo at the first x_low_count entries after the shuffle and hi at the
    // others. The downward shuffle settles entry i at its step i, so each entry's
    // cells are written as soon as it is settled; where line x's category changes,
    // the two index entries trade places.
    auto settle = [&](uint32_t entry, bool gets_lo) {
      const std::ptrdiff_t p = entry >> 1;
      cx[p * stride] = gets_lo ? lo : hi;
      cy[p * stride] = gets_lo ? hi : lo;
      if (index && gets_lo != static_cast<bool>(entry & 1)) {
        std::swap(index[ix0 + p * istride], index[iy0 + p * istride]);
      }
    };
    for (int i = k - 1; i >= 1; --i) {
      const int j = draw_shuffle_target(i);
      const uint32_t settled = e[j];
      e[j] = e[i];
      settle(settled, i < x_low_count);
    }
    settle(e[0], 0 < x_low_count);
  }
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
      init_group_map(groups, ctx.state.n_levels,
                     std::max(ctx.state.nrow, ctx.state.ncol));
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
