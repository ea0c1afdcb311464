// Restricted runs: cells that never move, and strata of rows or columns that
// exchange only among themselves, all in restriction.cpp. The unrestricted runs
// never see them, so their draws and their speed are untouched.
#ifndef MORVANE_RESTRICTION_H
#define MORVANE_RESTRICTION_H

#include <Rcpp.h>

#include "job.h"
#include "sink.h"

namespace morvane {

// c0cat (by_columns: the free cells of every column within each row stratum)
// and r0cat (those of every row within each column stratum).
SEXP restricted_shuffle_run(const Job& job, Sink& sink, bool by_columns);

// swapcat, and tswapcat (retries: attempts until a swap, within the budget of
// nrow x ncol).
SEXP restricted_swap_run(const Job& job, Sink& sink, bool retries);

SEXP restricted_curvecat_run(const Job& job, Sink& sink);

}  // namespace morvane

#endif  // MORVANE_RESTRICTION_H
