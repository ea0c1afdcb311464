// Effective sample sizes of the null values of many statistics at once (ess.cpp).
#ifndef MORVANE_ESS_H
#define MORVANE_ESS_H

#include <Rcpp.h>

namespace morvane {

// The effective sample size of every statistic (a row of `values`) in every chain
// (consecutive columns of the sizes `sizes`), from its finite values, and their
// number: two matrices of statistics by chains, `ess` (0 for a chain of fewer
// than 3 finite values or none of spread) and `finite`.
Rcpp::List effective_sizes(Rcpp::NumericMatrix values, Rcpp::IntegerVector sizes);

}  // namespace morvane

#endif  // MORVANE_ESS_H
