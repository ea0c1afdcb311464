// The sink of sink.h: a chain's samples into the result array, or through the
// statistic (statistic.h), and the chain's counts and last state to R at the end;
// a routine call's one sample into its matrix.
//
// In array mode the result is allocated here without a zero fill, with its final
// attributes, and every sample is written into its slice: R receives it as it is,
// with no copy.
#include <algorithm>
#include <chrono>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "draws.h"
#include "r_objects.h"
#include "sink.h"
#include "statistic.h"

namespace morvane {

namespace {

// f(position, code) for every cell of a CatState, positions column-major. Goes by
// tiles, as decoding does.
template <class F>
void for_each_coded_cell(const CatState& state, F f) {
  const int nrow = state.nrow, ncol = state.ncol;
  const int* codes = state.codes.get();
  visit_tiles(nrow, ncol, [&](int i0, int i1, int j0, int j1) {
    for (int j = j0; j < j1; ++j) {
      const std::size_t column = static_cast<std::size_t>(j) * nrow;
      const int* code = codes + j;
      for (int i = i0; i < i1; ++i)
        f(column + i, code[static_cast<std::size_t>(i) * ncol]);
    }
  });
}

// An allocation that may fail: R's error comes back as a condition, so that R can
// say what was too large in the package's words.
struct Allocation {
  SEXPTYPE type;
  R_xlen_t length;
  SEXP failure;
};

SEXP allocate_body(void* data) {
  const Allocation* a = static_cast<Allocation*>(data);
  return Rf_allocVector(a->type, a->length);
}

SEXP allocation_failed(SEXP condition, void* data) {
  static_cast<Allocation*>(data)->failure = condition;
  return R_NilValue;
}

// Faults in the pages of [from, to) at once where the system can: writing
// samples into fresh pages one fault at a time took about twice as long here
// (Linux, MADV_POPULATE_WRITE, which changes no byte). Elsewhere the writes
// fault the pages in themselves.
void fault_in(char* from, char* to) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t a = reinterpret_cast<uintptr_t>(from) & ~(page - 1);
  const uintptr_t b = (reinterpret_cast<uintptr_t>(to) + page - 1) & ~(page - 1);
  if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
#else
  (void)from;
  (void)to;
#endif
}

}  // namespace

struct ChainSink::Impl {
  int nrow = 0;
  int ncol = 0;
  std::size_t n_cells = 0;
  int nsim = 0;
  bool index_output = false;
  ChainOutput o;

  Rcpp::RObject result;     // the array, in array mode
  int first = 0;            // the slice of the run's first sample in it
  bool failed = false;      // it could not be allocated
  std::size_t faulted = 0;  // bytes of it faulted in ahead of the writes
  SEXPTYPE cell_type = INTSXP;
  std::unique_ptr<StatisticStore> statistic;
  std::unique_ptr<BuiltinStatistic> builtin;  // its values go into `result`

  std::chrono::steady_clock::time_point last_tick;
  bool ticking = false;
  InterruptPoll poll;

  // Before sample k is written: the result's pages up to the end of its slice,
  // and at least 2 MB beyond the last ones, are faulted in. A character result
  // was filled by R when it was made. A routine call's one matrix is left to the
  // writes themselves: faulted in ahead, a call of n_iter = 1 on 1000 x 1000 cells
  // took about a sixth longer (bench/bench_chains.R, fixed).
  void fault_in_slice(int k) {
    if (cell_type == STRSXP || o.routine) return;
    const std::size_t cell = cell_type == REALSXP ? sizeof(double) : sizeof(int);
    const std::size_t need = (static_cast<std::size_t>(first) + k + 1) * n_cells * cell;
    if (need <= faulted) return;
    const std::size_t total = (static_cast<std::size_t>(first) + nsim) * n_cells * cell;
    const std::size_t to =
        std::min(total, std::max(need, faulted + (std::size_t{1} << 21)));
    char* base = cell_type == REALSXP ? reinterpret_cast<char*>(REAL(result))
                                      : reinterpret_cast<char*>(INTEGER(result));
    fault_in(base + faulted, base + to);
    faulted = to;
  }

  // Writes the cells of `view` into dst[offset ...], in the result's type.
  void write(const SampleView& view, SEXP dst, R_xlen_t offset) {
    if (index_output) {
      std::copy(view.index, view.index + n_cells, INTEGER(dst) + offset);
      return;
    }
    SEXP values = o.values;
    if (values == R_NilValue) {
      int* d = INTEGER(dst) + offset;
      if (view.cells) {
        std::copy(view.cells, view.cells + n_cells, d);
      } else {
        decode_into(*view.coded, d);
      }
      return;
    }
    // put(position, code) for every cell, with the code the routines use: 1, 2, ...
    // A CatState's codes stand for its levels.
    auto each_cell = [&](auto put) {
      if (view.cells) {
        const int* c = view.cells;
        for (std::size_t p = 0; p < n_cells; ++p) put(p, c[p]);
      } else {
        const int* levels = view.coded->levels.data();
        for_each_coded_cell(*view.coded,
                            [&](std::size_t p, int k) { put(p, levels[k]); });
      }
    };
    switch (TYPEOF(values)) {
      case INTSXP:
      case LGLSXP: {
        const int* v = INTEGER(values) - 1;
        int* d = INTEGER(dst) + offset;
        each_cell([&](std::size_t p, int code) { d[p] = v[code]; });
        break;
      }
      case REALSXP: {
        const double* v = REAL(values) - 1;
        double* d = REAL(dst) + offset;
        each_cell([&](std::size_t p, int code) { d[p] = v[code]; });
        break;
      }
      default:
        each_cell([&](std::size_t p, int code) {
          SET_STRING_ELT(dst, offset + static_cast<R_xlen_t>(p),
                         STRING_ELT(values, code - 1));
        });
    }
  }

  // The built-in statistic, and the vector or matrix of its values.
  void make_builtin() {
    builtin.reset(new BuiltinStatistic(o.builtin_definition, nrow, ncol));
    const R_xlen_t width = builtin->width();
    if (width == 1) {
      result = Rcpp::NumericVector(Rcpp::no_init(nsim));
    } else {
      result = Rcpp::NumericMatrix(Rcpp::no_init(static_cast<int>(width), nsim));
    }
  }

  // The run's samples go into their slice of a result made by the caller.
  void use_into() {
    const double end = (static_cast<double>(o.into_first) + nsim) * n_cells;
    if (TYPEOF(o.into) != cell_type || o.into_first < 0 ||
        end > static_cast<double>(Rf_xlength(o.into))) {
      Rcpp::stop(
          "The chain's 'into' must be a vector of the samples' type with room for them.");
    }
    result = o.into;
    first = o.into_first;
    faulted = static_cast<std::size_t>(first) * n_cells *
              (cell_type == REALSXP ? sizeof(double) : sizeof(int));
  }

  // The array of all samples, with its final attributes; `failed` when it could
  // not be made.
  void allocate_array() {
    const double size = static_cast<double>(n_cells) * nsim;
    if (size > static_cast<double>(R_XLEN_T_MAX)) Rcpp::stop("The result is too large.");
    Allocation a{cell_type, static_cast<R_xlen_t>(size), R_NilValue};
    result = R_tryCatchError(allocate_body, &a, allocation_failed, &a);
    if (a.failure != R_NilValue) {
      define("failure", a.failure, o.out);
      failed = true;
      return;
    }
    set_attributes(result, o.array_attrs);
  }

  // Whether the sample differs from x in a single cell.
  bool differs_from_x(const SampleView& view) {
    const int* x = o.x;
    if (view.cells) return std::memcmp(view.cells, x, n_cells * sizeof(int)) != 0;
    const CatState& s = *view.coded;
    const int* levels = s.levels.data();
    const int* codes = s.codes.get();
    for (int i = 0; i < nrow; ++i) {
      for (int j = 0; j < ncol; ++j) {
        if (levels[codes[static_cast<std::size_t>(i) * ncol + j]] !=
            x[i + static_cast<std::size_t>(j) * nrow]) {
          return true;
        }
      }
    }
    return false;
  }
};

ChainSink::ChainSink(const Job& job, const ChainOutput& output) : impl_(new Impl) {
  Impl& s = *impl_;
  s.nrow = job.nrow;
  s.ncol = job.ncol;
  s.n_cells = static_cast<std::size_t>(job.nrow) * job.ncol;
  s.nsim = job.nsim;
  s.index_output = job.index_output;
  s.o = output;
  if (!s.index_output && s.o.values != R_NilValue) s.cell_type = TYPEOF(s.o.values);
  if (s.o.routine) {
    s.result = Rcpp::IntegerMatrix(Rcpp::no_init(s.nrow, s.ncol));
  } else if (s.o.builtin) {
    s.make_builtin();
  } else if (s.o.statistic != R_NilValue) {
    s.statistic.reset(
        new StatisticStore(s.o, s.nsim, s.cell_type, static_cast<R_xlen_t>(s.n_cells)));
  } else if (s.o.into != R_NilValue) {
    s.use_into();
  } else {
    s.allocate_array();
  }
}

ChainSink::~ChainSink() = default;

bool ChainSink::failed() const { return impl_->failed; }

// The ticks are timed from the first load. A statistic's reseeding is judged
// within one stream: the runs of a batch each start on a stream of their own.
void ChainSink::loaded() {
  Impl& s = *impl_;
  if (!s.ticking) {
    s.last_tick = std::chrono::steady_clock::now();
    s.ticking = true;
  }
  if (s.statistic) s.statistic->forget_seed();
}

int* ChainSink::direct_slice(int k) {
  Impl& s = *impl_;
  if (s.statistic || s.builtin || s.cell_type != INTSXP) return nullptr;
  if (!s.index_output && s.o.values != R_NilValue) return nullptr;
  s.fault_in_slice(k);
  return INTEGER(s.result) + (static_cast<std::size_t>(s.first) + k) * s.n_cells;
}

void ChainSink::emit(int k, const SampleView& view) {
  Impl& s = *impl_;
  if (s.o.sequential && !s.o.moved) s.o.moved = s.differs_from_x(view);
  if (s.builtin) {
    double* out = REAL(s.result) + static_cast<R_xlen_t>(k) * s.builtin->width();
    if (view.cells) {
      s.builtin->compute(view.cells, out);
    } else {
      s.builtin->compute(*view.coded, out);
    }
  } else if (!s.statistic) {
    const int* made = s.index_output ? view.index : view.cells;
    const R_xlen_t offset = (static_cast<R_xlen_t>(s.first) + k) * s.n_cells;
    if (s.n_cells > 0 && !(made && made == direct_slice(k))) {
      s.fault_in_slice(k);
      s.write(view, s.result, offset);
    }
  } else {
    s.write(view, s.statistic->sample(), 0);
    s.statistic->take(k, uniforms_);
  }
  if (s.o.tick != R_NilValue) {
    const auto now = std::chrono::steady_clock::now();
    if (now - s.last_tick > std::chrono::milliseconds(200)) {
      s.last_tick = now;
      SEXP call = PROTECT(Rf_lang2(s.o.tick, Rf_ScalarInteger(k + 1)));
      try {
        uniforms_.hand_back();
        eval_protected(call);
        uniforms_.take_back();
      } catch (...) {
        UNPROTECT(1);
        throw;
      }
      UNPROTECT(1);
    }
  }
  poll_interrupt(s.poll, static_cast<uint32_t>(s.n_cells / 64 + 1));
}

SEXP ChainSink::finish(const SampleView& view, int64_t moves) {
  Impl& s = *impl_;
  uniforms_.hand_back();
  if (s.o.routine) return s.result;
  define("moved", Rf_ScalarLogical(s.o.moved), s.o.out);
  define("moves", Rf_ScalarReal(static_cast<double>(moves)), s.o.out);
  define("seed_reset", Rf_ScalarLogical(s.statistic && s.statistic->seed_reset()),
         s.o.out);
  if (s.o.keep_state && s.o.sequential) {
    // The last state in the routines' codes, and its index numbers.
    Rcpp::IntegerMatrix state = Rcpp::no_init(s.nrow, s.ncol);
    int* d = INTEGER(state);
    if (view.cells) {
      std::copy(view.cells, view.cells + s.n_cells, d);
    } else {
      decode_into(*view.coded, d);
    }
    define("state", state, s.o.out);
    if (view.index) {
      Rcpp::IntegerVector index = Rcpp::no_init(static_cast<R_xlen_t>(s.n_cells));
      std::copy(view.index, view.index + s.n_cells, INTEGER(index));
      define("index", index, s.o.out);
    }
  }
  if (!s.statistic) return s.result;
  return s.statistic->result();
}

}  // namespace morvane
