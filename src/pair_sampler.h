// Weighted pair sampler (Walker's alias method, built in Vose's manner): draws an
// unordered pair of rows or columns, uniformly or by the user's weights. The
// weights arrive read and checked (job.cpp): the pairs' weights in slot order.
#ifndef MORVANE_PAIR_SAMPLER_H
#define MORVANE_PAIR_SAMPLER_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "draws.h"

namespace morvane {

struct Pair {
  int x;
  int y;
};

// n(n - 1)/2 in 64 bits; weights need it to fit a 32-bit count.
inline int64_t pair_count(int n) { return static_cast<int64_t>(n) * (n - 1) / 2; }

// Walker's alias table over m slots, built in Vose's manner from the weights scaled
// to a mean of 1 (slot k drawn with probability scaled[k] / m). Slots below 1 and
// slots at or above it wait in last-in first-out work lists; which slot becomes
// whose alias depends on that order, and every weighted draw with it.
struct AliasTable {
  std::vector<double> prob;
  std::vector<int> alias;
};

// Draws unordered pairs of n_items rows or columns: uniformly, or (weighted) by an
// alias table over the pairs (first[k], second[k]), first[k] < second[k].
struct WeightedPairSampler {
  int n_items = 0;
  int n_pairs = 0;
  bool weighted = false;
  AliasTable table;
  std::vector<int> first;
  std::vector<int> second;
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
// alias table over the pairs (a, b), a < b, numbered a-major. Weights are given
// for all n(n - 1)/2 pairs, a count the reader has checked to fit 32 bits.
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
  const int m = static_cast<int>(weights.size());
  s.n_pairs = m;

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
  s.table = build_alias_table(std::move(scaled));
  return s;
}

template <class Gen>
MORVANE_ALWAYS_INLINE Pair draw_pair(const WeightedPairSampler& s, Gen& gen) {
  Pair p;
  if (s.weighted) {
    const int m = s.n_pairs;
    const double u = gen(0.0, static_cast<double>(m));
    int k = floor_of_draw(u);
    if (k >= m) k = m - 1;
    const int slot = s.table.prob[k] > u - k ? k : s.table.alias[k];
    p.x = s.first[slot];
    p.y = s.second[slot];
    const double coin = gen(0.0, 1.0);
    if (coin < 0.5) std::swap(p.x, p.y);
  } else {
    const int n = s.n_items;
    p.x = floor_of_draw(gen(0.0, n));
    p.y = floor_of_draw(gen(0.0, n - 1));
    if (p.y >= p.x) ++p.y;
  }
  return p;
}

}  // namespace morvane

#endif  // MORVANE_PAIR_SAMPLER_H
