// The figures of a test of many statistics, computed together: the counts below,
// on and above the observed value (ties within a tolerance of the larger
// magnitude, never between whole numbers), the mean and the scaled standard
// deviation of the finite null values, and the null quantiles (R's type 7, type 1
// where 7 meets -Inf and Inf). NA and NaN null values are left out. R turns them
// into p-values and SES, and says what was left out.
#ifndef MORVANE_FIGURES_H
#define MORVANE_FIGURES_H

#include <Rcpp.h>

#include <limits>
#include <vector>

namespace morvane {

struct FigureColumns {
  FigureColumns(int k, int n_probs)
      : n_null(k, 0.0), n_na(k, 0.0), n_inf(k, kNa()), mean(k, kNa()), sd(k, kNa()),
        below(k, kNa()), equal(k, kNa()), above(k, kNa()), no_spread(k, kNa()), first(k, kNa()),
        quantiles(static_cast<std::size_t>(k) * n_probs, kNa()) {}
  static double kNa() { return NA_REAL; }
  // first: the first null value that is not NA, which a null without spread is.
  std::vector<double> n_null, n_na, n_inf, mean, sd, below, equal, above, no_spread, first;
  std::vector<double> quantiles;  // k x n_probs, column-major
};

// `null` is k statistics by `nsim` null values, column-major.
FigureColumns test_figures(const double* null, int k, R_xlen_t nsim, const double* observed,
                           const std::vector<double>& probs, double tolerance);

}  // namespace morvane

#endif  // MORVANE_FIGURES_H
