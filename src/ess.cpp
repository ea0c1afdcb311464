// Effective sample sizes of many series at once: the mixing verdict of a test of
// tens of thousands of statistics (species pairs) must not fit a model in R per
// statistic.
//
// Each series is estimated as R's verdict did it one statistic at a time (the
// smaller of coda's spectral estimate and Geyer's initial monotone sequence
// estimate, on the finite values standardised), so the verdicts stay:
// - coda's effectiveSize(): n var(v) / S(0), with S(0) = var.pred / (1 - sum(ar))^2
//   of the autoregression that stats::ar() fits by Yule-Walker with the order
//   chosen by AIC up to min(n - 1, floor(10 log10 n)), and 0 for a series that a
//   straight line fits (coda's test: the residual sd all.equal() to 0);
// - Geyer's estimate: n / tau, tau = (2 sum of the running minimum of the sums of
//   neighbouring autocovariance pairs, while positive) - gamma_0, over gamma_0,
//   tau at least 1.
// Sums run in the order R's acf() runs them, so the figures agree with R's to
// rounding.
#include "ess.h"

#include "rows.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace morvane {

namespace {

// Sums in four lanes, which the vector unit runs side by side. The estimates
// agree with R's, whose sums run in long double one value at a time, to
// rounding (1e-15 on standardised values), and cost a fraction of the time.
template <class Term>
double lane_sum(int n, Term term) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += term(i);
    s1 += term(i + 1);
    s2 += term(i + 2);
    s3 += term(i + 3);
  }
  for (; i < n; ++i) s0 += term(i);
  return (s0 + s1) + (s2 + s3);
}

// The mean, with a second pass that corrects the first, as R's mean() does.
double mean_of(const double* v, int n) {
  double s = lane_sum(n, [v](int i) { return v[i]; }) / n;
  if (std::isfinite(s)) s += lane_sum(n, [v, s](int i) { return v[i] - s; }) / n;
  return s;
}

// The variance of n values of mean m, as R's var().
double var_of(const double* v, int n, double m) {
  return lane_sum(n, [v, m](int i) { return (v[i] - m) * (v[i] - m); }) / (n - 1);
}

// The autocovariances at lags from .. to in one pass over the series, r[k] that
// of lag from + k. Each lag's sum still runs over i in increasing order, as acf()
// runs it, so the figures are acf()'s; the lags side by side let the compiler
// use the vector unit.
void autocovariances(const double* x, int n, int from, int to, double* r) {
  const int lags = to - from + 1;
  for (int k = 0; k < lags; ++k) r[k] = 0.0;
  const int full = n - to;
  for (int i = 0; i < full; ++i) {
    const double xi = x[i];
    const double* ahead = x + i + from;
    for (int k = 0; k < lags; ++k) r[k] += ahead[k] * xi;
  }
  for (int i = std::max(full, 0); i < n; ++i) {
    const double xi = x[i];
    for (int k = 0; i + from + k < n && k < lags; ++k) r[k] += x[i + from + k] * xi;
  }
  for (int k = 0; k < lags; ++k) r[k] /= n;
}

// Levinson's recursion for the Yule-Walker equations of orders 1 .. p from the
// autocovariances r[0 .. p], as stats::ar.yw() runs it: coefs[l - 1][j] is the
// j-th coefficient of the order-l fit, vars[l - 1] its innovations variance.
// Work space of the estimates, kept from one series to the next.
struct Workspace {
  std::vector<double> x, r, a, coefs, vars;
};

// coefs(l, j), 1-based as the recursion is written, in a p x p block.
#define COEF(l, j) coefs[static_cast<std::size_t>((l) - 1) * p + ((j) - 1)]

void levinson(const std::vector<double>& r, int p, std::vector<double>& coefs,
              std::vector<double>& vars, std::vector<double>& a) {
  coefs.assign(static_cast<std::size_t>(p) * p, 0.0);
  vars.assign(p, 0.0);
  a.assign(p + 1, 0.0);
  double v = r[0];
  double d = r[1];
  a[1] = 1.0;
  COEF(1, 1) = r[1] / v;
  double q = COEF(1, 1) * r[1];
  vars[0] = (1 - COEF(1, 1) * COEF(1, 1)) * r[0];
  for (int l = 2; l <= p; ++l) {
    a[l] = -d / v;
    if (l > 2) {
      const int l1 = (l - 2) / 2;
      const int l2 = l1 + 1;
      for (int j = 2; j <= l2; ++j) {
        const double hold = a[j];
        const int k = l - j + 1;
        a[j] = a[j] + a[l] * a[k];
        a[k] = a[k] + a[l] * hold;
      }
      if (2 * l1 != l - 2) a[l2 + 1] = a[l2 + 1] * (1.0 + a[l]);
    }
    v = v + a[l] * d;
    COEF(l, l) = (r[l] - q) / v;
    for (int j = 1; j <= l - 1; ++j) {
      COEF(l, j) = COEF(l - 1, j) + COEF(l, l) * a[l - j + 1];
    }
    vars[l - 1] = vars[l - 2] * (1 - COEF(l, l) * COEF(l, l));
    if (l == p) break;
    d = 0.0;
    q = 0.0;
    for (int i = 1; i <= l; ++i) {
      const int k = l - i + 2;
      d += a[i] * r[k - 1];
      q += COEF(l, i) * r[k - 1];
    }
  }
}

#undef COEF

// coda's spectral estimate of a series of n >= 3 values with spread, of mean vbar.
double spectral_ess(const double* v, int n, double vbar, Workspace& w) {
  std::vector<double>& x = w.x;
  // A series that a straight line fits has a spectrum of 0 at 0, and coda an ESS of 0.
  // The residuals themselves are summed, as lm() leaves them: the difference of
  // two sums of squares would lose a straight line in its rounding.
  const double zbar = (n + 1) / 2.0;
  const double sxz = lane_sum(n, [v, vbar, zbar](int i) { return (v[i] - vbar) * ((i + 1) - zbar); });
  const double szz = static_cast<double>(n) * (static_cast<double>(n) * n - 1) / 12.0;
  const double slope = sxz / szz;
  const double resid_var = lane_sum(n, [v, vbar, zbar, slope](int i) {
    const double e = (v[i] - vbar) - slope * ((i + 1) - zbar);
    return e * e;
  }) / (n - 1);
  if (std::sqrt(std::max(resid_var, 0.0)) <= 1.4901161193847656e-08) return 0.0;

  // ar() centres the series, and acf() centres it again.
  for (int i = 0; i < n; ++i) x[i] = v[i] - vbar;
  const double m2 = mean_of(x.data(), n);
  for (int i = 0; i < n; ++i) x[i] -= m2;
  const int p = std::min(n - 1, static_cast<int>(std::floor(10 * std::log10(static_cast<double>(n)))));
  std::vector<double>& r = w.r;
  r.resize(p + 1);
  autocovariances(x.data(), n, 0, p, r.data());
  if (r[0] == 0) return 0.0;
  std::vector<double>& coefs = w.coefs;
  std::vector<double>& vars = w.vars;
  levinson(r, p, coefs, vars, w.a);
  // AIC over the orders 0 .. p; the first of equal minima, as ar() would take it.
  int order = 0;
  double best = n * std::log(r[0]);
  for (int k = 1; k <= p; ++k) {
    const double aic = n * std::log(vars[k - 1]) + 2.0 * k;
    if (aic < best) {
      best = aic;
      order = k;
    }
  }
  double var_pred = order == 0 ? r[0] : vars[order - 1];
  var_pred = var_pred * n / (n - (order + 1));
  double sum_ar = 0.0;
  for (int j = 0; j < order; ++j) sum_ar += coefs[static_cast<std::size_t>(order - 1) * p + j];
  const double density = var_pred / ((1 - sum_ar) * (1 - sum_ar));
  if (density == 0) return 0.0;
  return n * var_of(v, n, vbar) / density;
}

// Geyer's initial monotone sequence estimate, of a series of mean m; the
// autocovariances are summed only as far as the pairs stay positive.
double geyer_ess(const double* v, int n, double m, Workspace& w) {
  std::vector<double>& x = w.x;
  for (int i = 0; i < n; ++i) x[i] = v[i] - m;
  // The autocovariances in batches of 4, 8, 16, ... lags, as far as the pairs
  // stay positive: a chain that mixes well needs only the first few.
  std::vector<double>& gamma = w.r;
  int known = 0;
  int batch = 4;
  auto lag = [&](int l) {
    while (l >= known) {
      const int to = std::min(known + batch, n) - 1;
      batch *= 2;
      gamma.resize(to + 1);
      autocovariances(x.data(), n, known, to, gamma.data() + known);
      known = to + 1;
    }
    return gamma[l];
  };
  const double g0 = lag(0);
  if (!(g0 > 0)) return 0.0;
  const int pairs = n / 2;
  double running = 0.0, total = 0.0;
  bool any = false;
  for (int k = 1; k <= pairs; ++k) {
    const int even = 2 * k - 2;  // 0-based lag of gamma[2k - 1]
    const double sum = lag(even) + lag(even + 1);
    if (!(sum > 0)) break;
    running = any ? std::min(running, sum) : sum;
    total += running;
    any = true;
  }
  if (!any) return static_cast<double>(n);
  const double tau = (2 * total - g0) / g0;
  return n / std::max(tau, 1.0);
}

// R's sd(v / scale) * scale, scale the largest magnitude, which stays finite for
// values of any size.
double scaled_sd_of(const double* v, int n, std::vector<double>& x) {
  double scale = 0.0;
  for (int i = 0; i < n; ++i) scale = std::max(scale, std::fabs(v[i]));
  if (scale == 0) return 0.0;
  for (int i = 0; i < n; ++i) x[i] = v[i] / scale;
  return std::sqrt(var_of(x.data(), n, mean_of(x.data(), n))) * scale;
}

// The ESS of one chain's values of one statistic: its finite values standardised.
double chain_ess(const double* values, R_xlen_t stride, int length, std::vector<double>& v,
                 Workspace& w) {
  v.clear();
  for (int t = 0; t < length; ++t) {
    const double value = values[static_cast<R_xlen_t>(t) * stride];
    if (std::isfinite(value)) v.push_back(value);
  }
  const int n = static_cast<int>(v.size());
  if (n < 3) return 0.0;
  w.x.resize(n);
  const double s = scaled_sd_of(v.data(), n, w.x);
  if (s == 0) return 0.0;
  const double m = mean_of(v.data(), n);
  for (int i = 0; i < n; ++i) v[i] = (v[i] - m) / s;
  // Each estimate centres the standardised series on its own mean, as R's did.
  const double centre = mean_of(v.data(), n);
  const double spectral = spectral_ess(v.data(), n, centre, w);
  const double geyer = geyer_ess(v.data(), n, centre, w);
  return std::min(static_cast<double>(n), std::min(spectral, geyer));
}

}  // namespace

Rcpp::List effective_sizes(Rcpp::NumericMatrix values, Rcpp::IntegerVector sizes) {
  const int k = values.nrow();
  const int chains = static_cast<int>(sizes.size());
  R_xlen_t total = 0;
  for (int c = 0; c < chains; ++c) total += sizes[c];
  if (total != values.ncol()) Rcpp::stop("The chains' sizes must add up to the values.");
  Rcpp::NumericMatrix out(k, chains), finite(k, chains);
  std::vector<double> v, block;
  Workspace work;
  const R_xlen_t n = values.ncol();
  for (int i0 = 0; i0 < k; i0 += kRowBlock) {
    const int rows = std::min(kRowBlock, k - i0);
    copy_rows(REAL(values), k, n, i0, rows, block);
    for (int r = 0; r < rows; ++r) {
      R_xlen_t first = 0;
      for (int c = 0; c < chains; ++c) {
        out(i0 + r, c) = chain_ess(block.data() + r * n + first, 1, sizes[c], v, work);
        finite(i0 + r, c) = static_cast<double>(v.size());
        first += sizes[c];
      }
    }
    Rcpp::checkUserInterrupt();
  }
  return Rcpp::List::create(Rcpp::Named("ess") = out, Rcpp::Named("finite") = finite);
}

}  // namespace morvane
