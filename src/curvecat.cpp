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
#include "curvecat.h"

#include "frame.h"
#include "restriction.h"

namespace morvane {

// One pair of categories {lo, hi} that the two lines show at some positions, one
// entry per position: its entries sit at entries[first .. first + size) of the
// trade's storage, in the order of the positions. Line x holds lo at x_low_count
// of them.
struct CurvecatGroup {
  int lo;
  int hi;
  int x_low_count;
  int first;
  int size;
};

namespace {

// The bucket counts of the visiting order: those a chained hash map with a prime
// rehash policy (GCC's std::unordered_map, say) holds when prepared for r groups,
// and the counts it grows through as groups are added. They are part of every
// draw: a group's place in the visiting order decides which uniforms it takes, so
// changing a single count changes the results of every seed.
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

}  // namespace

// Everything a trade needs, kept for the whole call so that once its buffers have
// grown a trade allocates nothing.
//
// With few categories every pair {lo, hi} of codes, lo <= hi, owns a run of slots:
// a count, then the positions. A position goes straight into its pair's run, with
// no search and no branch on the data; positions where the lines agree go to the
// diagonal pairs, which never form groups. With many categories that would take
// too much memory, so pairs are numbered through a hash table and the positions
// sorted by pair in a second pass.
struct GroupMap {
  int n_levels = 0;
  bool dense = false;

  // dense
  std::size_t run = 0;  // slots per pair
  std::vector<uint32_t> slots;
  std::vector<uint32_t> run_of;      // ordered codes (a, b) at a * n_levels + b:
                                     // the start of the run of {a, b}
  std::vector<int> run_lo, run_hi;   // by pair number
  std::vector<int> ordered_count;    // positions showing each ordered (a, b)
  std::vector<uint64_t> first_bits;  // positions that start a group
  std::vector<int> group_at;         // the group starting at a position

  // sorted
  std::vector<uint32_t> entries;
  std::vector<int> group_of;  // each position's group, or -1
  std::vector<uint64_t> hash_key;
  std::vector<int> hash_group;
  std::vector<uint32_t> hash_stamp;  // a slot is live when it holds the trade's stamp
  uint32_t hash_mask = 0;
  uint32_t stamp = 1;

  std::vector<CurvecatGroup> groups;    // in order of creation
  std::vector<double> uniforms;         // a trade's uniforms
  std::vector<int> column_x, column_y;  // two columns, copied out for a trade
  // the visiting order's working storage
  std::vector<int> ages, visit, sort_key, sort_count, bucket_first;
  std::vector<uint32_t> bucket_of;
  // dense: the bucket of every pair under each bucket count met so far, which
  // spares a 64-bit division per group and trade
  std::vector<std::pair<uint64_t, std::vector<int>>> bucket_tables;
};

namespace {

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
  const int K = n_levels;
  gm.n_levels = K;
  gm.column_x.resize(max_length);
  gm.column_y.resize(max_length);
  const double pairs = K * (K + 1.0) / 2;
  // A run spans an odd number of cache lines, so that the heads of the runs, where
  // a trade writes, spread over the cache's sets.
  const std::size_t run =
      ((static_cast<std::size_t>(max_length) + 16) & ~std::size_t(15)) | 16;
  // Dense runs pay off while the tables over the ordered pairs, walked once per
  // trade, stay small beside the lines, and while their memory is bounded.
  gm.dense =
      static_cast<double>(K) * K <= 4.0 * max_length + 64 && pairs * run <= (1 << 22);
  if (!gm.dense) return;
  const int n_pairs = static_cast<int>(pairs);
  gm.run = run;
  gm.slots.assign(n_pairs * run, 0);
  gm.run_of.resize(static_cast<std::size_t>(K) * K);
  gm.run_lo.resize(n_pairs);
  gm.run_hi.resize(n_pairs);
  int q = 0;
  for (int lo = 0; lo < K; ++lo) {
    for (int hi = lo; hi < K; ++hi, ++q) {
      gm.run_of[lo * K + hi] = gm.run_of[hi * K + lo] = static_cast<uint32_t>(q * run);
      gm.run_lo[q] = lo;
      gm.run_hi[q] = hi;
    }
  }
  gm.ordered_count.assign(static_cast<std::size_t>(K) * K, 0);
  gm.first_bits.assign((max_length + 63) / 64, 0);
  gm.group_at.resize(max_length);
}

// Places every position of lines x and y in its pair's run.
void place_dense(GroupMap& gm, const int* cx, const int* cy, int length,
                 InterruptPoll& poll) {
  const int K = gm.n_levels;
  const uint32_t* run_of = gm.run_of.data();
  int* ordered = gm.ordered_count.data();
  uint32_t* slots = gm.slots.data();
  in_polled_pieces(poll, length, [&](int from, int to) {
    for (int p = from; p < to; ++p) {
      const int ab = cx[p] * K + cy[p];
      uint32_t* run = slots + run_of[ab];
      const uint32_t n = run[0];
      run[0] = n + 1;
      run[n + 1] = static_cast<uint32_t>(p);
      ++ordered[ab];
    }
  });
}

// The groups of the dense layout, in order of creation, which is the order of their
// first positions. Leaves the runs empty for the next trade.
void collect_dense_groups(GroupMap& gm) {
  const int K = gm.n_levels;
  const int n_pairs = static_cast<int>(gm.run_lo.size());
  const std::size_t run = gm.run;
  uint32_t* slots = gm.slots.data();
  uint64_t* bits = gm.first_bits.data();
  gm.groups.clear();
  for (int q = 0; q < n_pairs; ++q) {
    uint32_t* r = slots + q * run;
    const int lo = gm.run_lo[q], hi = gm.run_hi[q];
    if (r[0] == 0) continue;
    if (lo != hi) {
      const uint32_t p = r[1];
      bits[p >> 6] |= uint64_t(1) << (p & 63);
      gm.group_at[p] = q;
    }
    gm.ordered_count[hi * K + lo] = 0;
  }
  const int n_words = static_cast<int>(gm.first_bits.size());
  for (int w = 0; w < n_words; ++w) {
    for (uint64_t m = bits[w]; m; m &= m - 1) {
      const int q = gm.group_at[w * 64 + __builtin_ctzll(m)];
      const int lo = gm.run_lo[q], hi = gm.run_hi[q];
      CurvecatGroup g;
      g.lo = lo;
      g.hi = hi;
      g.x_low_count = gm.ordered_count[lo * K + hi];
      g.first = static_cast<int>(q * run + 1);
      g.size = static_cast<int>(slots[q * run]);
      gm.groups.push_back(g);
      gm.ordered_count[lo * K + hi] = 0;
    }
    bits[w] = 0;
  }
  for (int q = 0; q < n_pairs; ++q) slots[q * run] = 0;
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

// The entries of the sorted layout, group by group.
uint32_t* place_sorted(GroupMap& gm, const int* cx, const int* cy, int length,
                       InterruptPoll& poll) {
  gm.groups.clear();
  if (gm.group_of.size() < static_cast<std::size_t>(length)) gm.group_of.resize(length);
  int* group_of = gm.group_of.data();
  in_polled_pieces(poll, length, [&](int from, int to) {
    for (int p = from; p < to; ++p) {
      const int a = cx[p];
      const int b = cy[p];
      if (a == b) {
        group_of[p] = -1;
        continue;
      }
      const int g = find_or_add_group(gm, a < b ? a : b, a < b ? b : a);
      ++gm.groups[g].size;
      gm.groups[g].x_low_count += a < b;
      group_of[p] = g;
    }
  });
  int offset = 0;
  for (CurvecatGroup& g : gm.groups) {
    g.first = offset;
    offset += g.size;
    g.size = 0;
  }
  if (gm.entries.size() < static_cast<std::size_t>(offset)) gm.entries.resize(offset);
  uint32_t* entries = gm.entries.data();
  in_polled_pieces(poll, length, [&](int from, int to) {
    for (int p = from; p < to; ++p) {
      const int g = group_of[p];
      if (g < 0) continue;
      CurvecatGroup& group = gm.groups[g];
      entries[group.first + group.size++] = static_cast<uint32_t>(p);
    }
  });
  end_sorted_trade(gm);
  return entries;
}

// The sequence a map with `buckets` buckets holds after inserting, oldest first, the
// groups ages[0 .. n): buckets youngest-first by their oldest member, each bucket
// youngest member first. Written to visit[0 .. n). It is a counting sort on the age
// of each group's oldest bucket-mate, so nothing branches on the data.
void order_by_buckets(GroupMap& gm, uint64_t buckets, int n) {
  if (gm.bucket_first.size() < buckets) gm.bucket_first.resize(buckets, -1);
  int* first = gm.bucket_first.data();
  uint32_t* bucket = gm.bucket_of.data();
  int* key = gm.sort_key.data();
  int* count = gm.sort_count.data();
  const int* ages = gm.ages.data();
  int* visit = gm.visit.data();
  const int K = gm.n_levels;
  const int* table = gm.dense ? dense_bucket_table(gm, buckets) : nullptr;
  for (int t = 0; t < n; ++t) {
    const CurvecatGroup& group = gm.groups[ages[t]];
    const uint32_t b =
        table ? table[group.lo * K + group.hi]
              : static_cast<uint32_t>(group_key(group.lo, group.hi) % buckets);
    bucket[t] = b;
    const int f = first[b];
    first[b] = f < 0 ? t : f;
  }
  for (int t = 0; t < n; ++t) {
    key[t] = first[bucket[t]];
    ++count[key[t]];
  }
  int offset = 0;
  for (int f = n - 1; f >= 0; --f) {
    const int c = count[f];
    count[f] = offset;
    offset += c;
  }
  for (int t = n - 1; t >= 0; --t) visit[count[key[t]]++] = ages[t];
  for (int t = 0; t < n; ++t) {
    first[bucket[t]] = -1;
    count[t] = 0;
  }
}

// Replays the map's growth (it happens at fixed group counts) to find the order in
// which the re-dealing visits the groups. Leaves it in gm.visit[0 .. groups).
void visiting_order(GroupMap& gm, int line_length, InterruptPoll& poll) {
  const int m = static_cast<int>(gm.groups.size());
  if (gm.ages.size() < static_cast<std::size_t>(m)) {
    gm.ages.resize(m);
    gm.visit.resize(m);
    gm.bucket_of.resize(m);
    gm.sort_key.resize(m);
    gm.sort_count.resize(m, 0);
  }
  uint64_t buckets = start_bucket_count(std::min(line_length, 32));
  int created = 0;
  while (true) {
    const int held = static_cast<int>(std::min<uint64_t>(m, buckets));
    for (; created < held; ++created) gm.ages[created] = created;
    order_by_buckets(gm, buckets, created);
    poll_interrupt(poll, static_cast<uint32_t>(created));
    if (created == m) return;
    // The map holds `buckets` groups and is about to create another: it grows and
    // re-inserts its groups in their current order.
    gm.ages.swap(gm.visit);
    buckets = next_bucket_count(buckets);
  }
}

// Gives the positions e[from .. to) the values vx in line x and vy in line y. Where
// that changes line x's category, the two index entries trade places. With kTrack
// it says whether any position changed (a chain counts its moves); the routines
// skip that read of every position.
template <bool kIndex, bool kTrack>
inline bool settle(const uint32_t* e, int from, int to, int vx, int vy, int* cx, int* cy,
                   int* ix, int* iy, std::ptrdiff_t istride) {
  int changed = 0;
  for (int i = from; i < to; ++i) {
    const std::ptrdiff_t p = e[i];
    if (kIndex && cx[p] != vx) std::swap(ix[p * istride], iy[p * istride]);
    if (kTrack) changed |= cx[p] ^ vx;
    cx[p] = vx;
    cy[p] = vy;
  }
  return changed != 0;
}

// Deals a group out afresh: shuffles its positions downward, step i taking its
// target from the uniform u[k - 1 - i], then line x gets lo at the first
// x_low_count of them and hi at the others.
template <bool kIndex, bool kTrack>
bool deal_group(const double* u, const CurvecatGroup& g, uint32_t* e, int* cx, int* cy,
                int* ix, int* iy, std::ptrdiff_t istride, InterruptPoll& poll) {
  const int k = g.size;
  // Pieces of the shuffle counted from its first step, i = k - 1.
  in_polled_pieces(poll, k - 1, [&](int from, int to) {
    for (int i = k - 1 - from; i > k - 1 - to; --i) {
      const int j = shuffle_target(i, u[k - 1 - i]);
      const uint32_t t = e[i];
      e[i] = e[j];
      e[j] = t;
    }
  });
  const int n_lo = g.x_low_count;
  bool changed = false;
  in_polled_pieces(poll, k, [&](int from, int to) {
    const int mid = std::min(std::max(n_lo, from), to);
    changed |= settle<kIndex, kTrack>(e, from, mid, g.lo, g.hi, cx, cy, ix, iy, istride);
    changed |= settle<kIndex, kTrack>(e, mid, to, g.hi, g.lo, cx, cy, ix, iy, istride);
  });
  return changed;
}

// One trade between lines x and y. Line x's value at position p is cx[p], its index
// entry ix[p * istride]; likewise for y. With `track`, says whether any position
// changed.
template <class Gen>
bool trade_lines(GroupMap& gm, int* cx, int* cy, int length, int* ix, int* iy,
                 std::ptrdiff_t istride, InterruptPoll& poll, bool track, Gen& gen) {
  uint32_t* entries;
  if (gm.dense) {
    place_dense(gm, cx, cy, length, poll);
    collect_dense_groups(gm);
    entries = gm.slots.data();
  } else {
    entries = place_sorted(gm, cx, cy, length, poll);
  }
  if (gm.groups.empty()) return false;
  visiting_order(gm, length, poll);
  // All the trade's uniforms are drawn before any is used: these are the calls the
  // shuffles would make one by one, in the same order, and a loop of calls alone
  // runs faster than calls mixed with the shuffles' work.
  std::size_t n_draws = 0;
  for (const CurvecatGroup& g : gm.groups) n_draws += g.size - 1;
  if (gm.uniforms.size() < n_draws) gm.uniforms.resize(n_draws);
  double* uniforms = gm.uniforms.data();
  // A line has fewer than 2^31 positions, so its draws fit an int.
  in_polled_pieces(poll, static_cast<int>(n_draws), [&](int from, int to) {
    for (int d = from; d < to; ++d) uniforms[d] = gen(0.0, 1.0);
  });
  const double* u = uniforms;
  const int n_groups = static_cast<int>(gm.groups.size());
  bool changed = false;
  for (int v = 0; v < n_groups; ++v) {
    const CurvecatGroup& group = gm.groups[gm.visit[v]];
    uint32_t* e = entries + group.first;
    if (ix) {
      changed |=
          track ? deal_group<true, true>(u, group, e, cx, cy, ix, iy, istride, poll)
                : deal_group<true, false>(u, group, e, cx, cy, ix, iy, istride, poll);
    } else {
      changed |=
          track ? deal_group<false, true>(u, group, e, cx, cy, ix, iy, istride, poll)
                : deal_group<false, false>(u, group, e, cx, cy, ix, iy, istride, poll);
    }
    u += group.size - 1;
  }
  return changed;
}

// Vertical step: rows x and y trade across the columns. Codes are stored by row and
// the index by column.
template <class Gen>
bool trade_rows(GroupMap& gm, RunContext<ModeSamplers>& ctx, int x, int y, bool track,
                Gen& gen) {
  if (ctx.ncol == 0 || x == y) return false;
  int* codes = ctx.cells;
  int* index = ctx.index;
  const std::ptrdiff_t ncol = ctx.ncol;
  return trade_lines(gm, codes + x * ncol, codes + y * ncol, ctx.ncol,
                     index ? index + x : nullptr, index ? index + y : nullptr, ctx.nrow,
                     ctx.poll, track, gen);
}

// Horizontal step: columns x and y trade across the rows. The two columns are
// copied out, traded as contiguous lines and copied back, which keeps the strided
// reads and writes of the row-major codes in two short loops of their own.
template <class Gen>
bool trade_cols(GroupMap& gm, RunContext<ModeSamplers>& ctx, int x, int y, bool track,
                Gen& gen) {
  if (ctx.nrow == 0 || x == y) return false;
  const int nrow = ctx.nrow;
  const std::ptrdiff_t ncol = ctx.ncol;
  int* codes = ctx.cells;
  int* index = ctx.index;
  InterruptPoll& poll = ctx.poll;
  int* cx = gm.column_x.data();
  int* cy = gm.column_y.data();
  in_polled_pieces(poll, nrow, [&](int from, int to) {
    for (int p = from; p < to; ++p) {
      cx[p] = codes[x + p * ncol];
      cy[p] = codes[y + p * ncol];
    }
  });
  const bool changed = trade_lines(
      gm, cx, cy, nrow, index ? index + x * std::ptrdiff_t{nrow} : nullptr,
      index ? index + y * std::ptrdiff_t{nrow} : nullptr, 1, poll, track, gen);
  in_polled_pieces(poll, nrow, [&](int from, int to) {
    for (int p = from; p < to; ++p) {
      codes[x + p * ncol] = cx[p];
      codes[y + p * ncol] = cy[p];
    }
  });
  return changed;
}

struct CurvecatStep {
  GroupMap groups;
  bool track = false;  // say whether a trade changed anything (for a chain's count)

  void prepare(const RunContext<ModeSamplers>& ctx) {
    init_group_map(groups, ctx.n_levels, std::max(ctx.nrow, ctx.ncol));
  }

  template <class Gen>
  bool operator()(RunContext<ModeSamplers>& ctx, Direction dir, Gen& gen) {
    // The trade polls along its lines; the step itself counts one unit.
    poll_interrupt(ctx.poll, 1);
    if (dir == Direction::vertical) {
      const Pair p = draw_pair(ctx.pairs.rows, gen);
      return trade_rows(groups, ctx, p.x, p.y, track, gen);
    }
    const Pair p = draw_pair(ctx.pairs.cols, gen);
    return trade_cols(groups, ctx, p.x, p.y, track, gen);
  }
};

}  // namespace

LineTrade::LineTrade() : groups_(new GroupMap) {}

LineTrade::~LineTrade() = default;

void LineTrade::prepare(int n_levels, int max_length) {
  init_group_map(*groups_, n_levels, max_length);
}

bool LineTrade::operator()(int* cx, int* cy, int length, int* ix, int* iy,
                           InterruptPoll& poll, bool track, AnyUniform& gen) {
  return trade_lines(*groups_, cx, cy, length, ix, iy, 1, poll, track, gen);
}

SEXP curvecat_run(const Job& job, Sink& sink) {
  if (job.restricted()) return restricted_curvecat_run(job, sink);
  const ModeSamplers pairs = mode_samplers(kCurvecatRules, job);
  CurvecatStep step;
  step.track = job.count_moves;
  return run_family(kCurvecatRules, pairs, step, job, sink);
}

}  // namespace morvane
