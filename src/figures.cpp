// The figures of a test of many statistics at once (figures.h).
#include "figures.h"

#include <algorithm>
#include <cmath>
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

bool is_whole(double x) { return std::isfinite(x) && x == std::nearbyint(x); }

// Whether `a` ties with `b`: equal, or (unless both are whole numbers) within
// `tolerance` of the larger magnitude of the two.
bool ties(double a, double b, double tolerance) {
  if (a == b) return true;
  if (is_whole(a) && is_whole(b)) return false;
  return std::isfinite(a) && std::isfinite(b) &&
         std::fabs(a - b) <= tolerance * std::max(std::fabs(a), std::fabs(b));
}

// The k-th smallest value (0-based) of `v`, which it partly sorts.
double order_statistic(std::vector<double>& v, std::size_t k) {
  std::nth_element(v.begin(), v.begin() + k, v.end());
  return v[k];
}

// R's type 7 quantile, and type 1 where type 7 has nothing to interpolate
// (between -Inf and Inf).
double quantile_of(std::vector<double>& v, double prob) {
  const std::size_t n = v.size();
  const double index = 1 + (n - 1) * prob;
  const double lo = std::floor(index);
  const double hi = std::ceil(index);
  const double x_lo = order_statistic(v, static_cast<std::size_t>(lo) - 1);
  double q = x_lo;
  if (index > lo) {
    const double x_hi = order_statistic(v, static_cast<std::size_t>(hi) - 1);
    if (x_hi != x_lo) {
      const double h = index - lo;
      q = (1 - h) * x_lo + h * x_hi;
    }
  }
  if (!std::isnan(q)) return q;
  const double nppm = n * prob;
  const double j = std::floor(nppm);
  std::size_t at = nppm > j ? static_cast<std::size_t>(j) + 1 : static_cast<std::size_t>(j);
  at = std::min(std::max<std::size_t>(at, 1), n);
  return order_statistic(v, at - 1);
}

}  // namespace

FigureColumns test_figures(const double* null, int k, R_xlen_t nsim, const double* observed,
                           const std::vector<double>& probs, double tolerance) {
  FigureColumns f(k, static_cast<int>(probs.size()));
  std::vector<double> v, finite, work;
  v.reserve(nsim);
  for (int i = 0; i < k; ++i) {
    v.clear();
    finite.clear();
    for (R_xlen_t t = 0; t < nsim; ++t) {
      const double x = null[i + t * k];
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
    const double obs = observed[i];
    bool spread = false;
    double below = 0, equal = 0, above = 0;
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
    f.no_spread[i] = spread ? 0 : 1;
    work = v;
    for (std::size_t j = 0; j < probs.size(); ++j) f.quantiles[i + j * k] = quantile_of(work, probs[j]);
    if (std::isnan(obs)) continue;
    f.below[i] = below;
    f.equal[i] = equal;
    f.above[i] = above;
  }
  return f;
}

}  // namespace morvane
