// The figures of a test of many statistics at once (figures.h).
#include "figures.h"

#include "rows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace morvane {

namespace {

const double kNA = FigureColumns::kNa();

// R's mean(): long double sums, and a second pass that corrects the first.
double mean_of(const std::vector<double>& v) {
  const std::size_t n = v.size();
  long double s = 0;
  for (double x : v) s += x;
  s /= n;
  if (std::isfinite(static_cast<double>(s))) {
    long double t = 0;
    for (double x : v) t += x - s;
    s += t / n;
  }
  return static_cast<double>(s);
}

// R's sd() of the values scaled to at most 1, times the scale: squares of values
// beyond 1e154 do not overflow.
double scaled_sd_of(const std::vector<double>& v, std::vector<double>& work) {
  double scale = 0.0;
  for (double x : v) scale = std::max(scale, std::fabs(x));
  if (scale == 0) return 0.0;
  work.resize(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) work[i] = v[i] / scale;
  const double m = mean_of(work);
  long double ss = 0;
  for (double x : work) ss += (x - m) * (x - m);
  return std::sqrt(static_cast<double>(ss / (v.size() - 1))) * scale;
}

// x == round(x) for a finite x: every double from 2^52 on is whole, and below it
// the truncation to 64 bits is exact, without a call into the maths library.
bool is_whole(double x) {
  if (!std::isfinite(x)) return false;
  return std::fabs(x) >= 4503599627370496.0 || static_cast<double>(static_cast<int64_t>(x)) == x;
}

// Whether `a` ties with `b`: equal, or (unless both are whole numbers) within
// `tolerance` of the larger magnitude of the two.
bool ties(double a, double b, double tolerance) {
  if (a == b) return true;
  if (is_whole(a) && is_whole(b)) return false;
  return std::isfinite(a) && std::isfinite(b) &&
         std::fabs(a - b) <= tolerance * std::max(std::fabs(a), std::fabs(b));
}

// R's type 7 quantiles at `probs`, in increasing order, and type 1 where type 7
// has nothing to interpolate (between -Inf and Inf). `v` is partly sorted: each
// order statistic is found among the values the one before left above it.
void quantiles_of(std::vector<double>& v, const std::vector<double>& probs, double* out,
                  R_xlen_t stride) {
  const std::size_t n = v.size();
  std::size_t from = 0;  // v[0 .. from) are at most every order statistic still wanted
  auto order_statistic = [&](std::size_t at) {
    if (at >= from) {
      std::nth_element(v.begin() + from, v.begin() + at, v.end());
      from = at + 1;
      return v[at];
    }
    // Asked again, or below one found already: only the type 1 fallback does.
    std::vector<double> copy(v);
    std::nth_element(copy.begin(), copy.begin() + at, copy.end());
    return copy[at];
  };
  for (std::size_t j = 0; j < probs.size(); ++j) {
    const double prob = probs[j];
    const double index = 1 + (n - 1) * prob;
    const double lo = std::floor(index);
    const std::size_t at = static_cast<std::size_t>(lo) - 1;
    const double x_lo = at + 1 == from ? v[at] : order_statistic(at);
    double q = x_lo;
    if (index > lo) {
      // The next order statistic is the smallest of those left above.
      const double x_hi = *std::min_element(v.begin() + at + 1, v.end());
      if (x_hi != x_lo) {
        const double h = index - lo;
        q = (1 - h) * x_lo + h * x_hi;
      }
    }
    if (std::isnan(q)) {
      const double nppm = n * prob;
      const double fl = std::floor(nppm);
      std::size_t rank = nppm > fl ? static_cast<std::size_t>(fl) + 1 : static_cast<std::size_t>(fl);
      rank = std::min(std::max<std::size_t>(rank, 1), n);
      q = order_statistic(rank - 1);
    }
    out[j * stride] = q;
  }
}

// The same quantiles of whole numbers within a short range, by counting them:
// counts, not comparisons, and nothing reordered. Whole finite values have no
// Inf - Inf, so type 7 needs no fallback.
void whole_quantiles_of(const std::vector<double>& v, double lo, double hi,
                        const std::vector<double>& probs, std::vector<double>& counts,
                        double* out, R_xlen_t stride) {
  const std::size_t n = v.size();
  const std::size_t span = static_cast<std::size_t>(hi - lo) + 1;
  counts.assign(span, 0.0);
  for (double x : v) counts[static_cast<std::size_t>(x - lo)] += 1;
  // The value of rank r (0-based): the first whose cumulative count passes r.
  std::size_t at_value = 0;
  double below = 0;
  auto value_of_rank = [&](std::size_t r) {
    while (below + counts[at_value] <= static_cast<double>(r)) below += counts[at_value++];
    return lo + static_cast<double>(at_value);
  };
  for (std::size_t j = 0; j < probs.size(); ++j) {
    const double index = 1 + (n - 1) * probs[j];
    const double floor_index = std::floor(index);
    const std::size_t at = static_cast<std::size_t>(floor_index) - 1;
    const double x_lo = value_of_rank(at);
    double q = x_lo;
    if (index > floor_index) {
      const double x_hi = value_of_rank(at + 1);
      if (x_hi != x_lo) {
        const double h = index - floor_index;
        q = (1 - h) * x_lo + h * x_hi;
      }
    }
    out[j * stride] = q;
  }
}

}  // namespace

FigureColumns test_figures(const double* null, int k, R_xlen_t nsim, const double* observed,
                           const std::vector<double>& probs, double tolerance) {
  FigureColumns f(k, static_cast<int>(probs.size()));
  std::vector<double> v, finite, work, block, counts;
  v.reserve(nsim);
  for (int i = 0; i < k; ++i) {
    const int in_block = i % kRowBlock;
    if (in_block == 0) copy_rows(null, k, nsim, i, std::min(kRowBlock, k - i), block);
    const double* row = block.data() + in_block * nsim;
    v.clear();
    finite.clear();
    for (R_xlen_t t = 0; t < nsim; ++t) {
      const double x = row[t];
      if (std::isnan(x)) continue;
      v.push_back(x);
      if (std::isfinite(x)) finite.push_back(x);
    }
    const R_xlen_t n = static_cast<R_xlen_t>(v.size());
    f.n_na[i] = static_cast<double>(nsim - n);
    f.n_null[i] = static_cast<double>(n);
    if (n == 0) continue;
    f.n_inf[i] = static_cast<double>(n - finite.size());
    f.mean[i] = finite.empty() ? kNA : mean_of(finite);
    f.sd[i] = finite.size() > 1 ? scaled_sd_of(finite, work) : kNA;
    const double first = v[0];
    f.first[i] = first;
    const double obs = observed[i];
    // Whole numbers (counts, as most statistics are) tie only when equal, and
    // within a short range their quantiles come from counting them.
    bool whole = true;
    double lo = v[0], hi = v[0];
    for (double x : v) {
      whole = whole && is_whole(x);
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
    bool spread = false;
    double below = 0, equal = 0, above = 0;
    if (whole) {
      spread = lo != hi;
      if (is_whole(obs)) {
        for (double x : v) {
          below += x < obs;
          equal += x == obs;
          above += x > obs;
        }
      }
    }
    if (!whole || (!std::isnan(obs) && !is_whole(obs))) {
      below = equal = above = 0;
      for (double x : v) {
        spread = spread || !ties(x, first, tolerance);
        if (std::isnan(obs)) continue;
        if (ties(x, obs, tolerance)) {
          ++equal;
        } else if (x < obs) {
          ++below;
        } else if (x > obs) {
          ++above;
        }
      }
    }
    f.no_spread[i] = spread ? 0 : 1;
    double* q = f.quantiles.data() + i;
    if (whole && hi - lo < 4.0 * static_cast<double>(n) + 1024) {
      whole_quantiles_of(v, lo, hi, probs, counts, q, k);
    } else {
      // The counts are done with v, which the quantiles reorder.
      quantiles_of(v, probs, q, k);
    }
    if (std::isnan(obs)) continue;
    f.below[i] = below;
    f.equal[i] = equal;
    f.above[i] = above;
  }
  return f;
}

}  // namespace morvane
