// The chain engine's routine: reads the job R describes, runs the algorithm's
// chain, and delivers the samples (ChainSink).
//
// In array mode the result is allocated here without a zero fill, with its final
// attributes, and every sample is written into its slice: R receives it as it is,
// with no copy. In statistic mode one matrix of the input's type is filled with
// each sample in turn and handed to the statistic; it is reused while R's
// reference count shows that the statistic kept no reference to it, and replaced
// by a fresh one as soon as it did, so a statistic that keeps its argument sees
// every sample as it was.
#include <chrono>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "morvane.h"

namespace morvane {

namespace {

// PROTECT and UNPROTECT in one scope, so that the stack is balanced on every
// normal exit; an R error resets the stack itself.
class ProtectScope {
 public:
  ProtectScope() = default;
  ProtectScope(const ProtectScope&) = delete;
  ProtectScope& operator=(const ProtectScope&) = delete;
  ~ProtectScope() {
    if (n_) UNPROTECT(n_);
  }
  SEXP operator()(SEXP x) {
    PROTECT(x);
    ++n_;
    return x;
  }

 private:
  int n_ = 0;
};

// A field of the job, or NULL when it has none (R drops a list element set to NULL).
SEXP field(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) Rcpp::stop("The chain's job must be a named list.");
  for (R_xlen_t k = 0; k < Rf_xlength(list); ++k) {
    if (std::strcmp(CHAR(STRING_ELT(names, k)), name) == 0) return VECTOR_ELT(list, k);
  }
  return R_NilValue;
}

int int_field(SEXP job, const char* name) {
  return Rcpp::as<int>(coerce_scalar_unwind_safe(field(job, name), INTSXP));
}

bool flag_field(SEXP job, const char* name) { return Rcpp::as<bool>(field(job, name)); }

std::string string_field(SEXP job, const char* name) {
  return Rcpp::as<std::string>(field(job, name));
}

SEXP function_field(SEXP job, const char* name) {
  SEXP f = field(job, name);
  if (f != R_NilValue && !Rf_isFunction(f)) {
    Rcpp::stop("The chain's '%s' must be a function or NULL.", name);
  }
  return f;
}

// R checks the attributes as it sets them (a dim must fit the length) and stops
// with an error of its own; under unwind protection that error unwinds the
// engine's frames before R reports it.
void set_attributes(SEXP x, SEXP attrs) {
  if (attrs == R_NilValue) return;
  if (TYPEOF(attrs) != VECSXP) Rcpp::stop("The chain's attributes must be a named list.");
  SEXP names = Rf_getAttrib(attrs, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) Rcpp::stop("The chain's attributes must be a named list.");
  Rcpp::unwindProtect([&] {
    for (R_xlen_t k = 0; k < Rf_xlength(attrs); ++k) {
      Rf_setAttrib(x, Rf_install(CHAR(STRING_ELT(names, k))), VECTOR_ELT(attrs, k));
    }
    return R_NilValue;
  });
}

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

// The rank of an atomic type in R's coercion order, for values of a statistic
// that change type along the chain.
int type_rank(SEXPTYPE t) {
  switch (t) {
    case RAWSXP:
      return 0;
    case LGLSXP:
      return 1;
    case INTSXP:
      return 2;
    case REALSXP:
      return 3;
    case CPLXSXP:
      return 4;
    default:
      return 5;
  }
}

SEXP eval_protected(SEXP call) {
  return Rcpp::unwindProtect([&] { return Rf_eval(call, R_GlobalEnv); });
}

void define(const char* name, SEXP value, SEXP env) {
  PROTECT(value);
  Rf_defineVar(Rf_install(name), value, env);
  UNPROTECT(1);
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

SEXP seed_symbol() {
  static SEXP symbol = Rf_install(".Random.seed");
  return symbol;
}

// The generators' numbers in the last two digits of .Random.seed's kind code.
constexpr int kMersenneTwister = 3;
constexpr int kLEcuyerCmrg = 7;

}  // namespace

// Reads .Random.seed into a generator run here, when it holds a state of one in
// the form R leaves it after loading.
void ChainUniforms::read_seed() {
  native_ = Native::none;
  SEXP seed = Rf_findVarInFrame(R_GlobalEnv, seed_symbol());
  if (TYPEOF(seed) != INTSXP || Rf_xlength(seed) < 1) return;
  const int* v = INTEGER(seed);
  const R_xlen_t length = Rf_xlength(seed);
  kind_ = v[0];
  if (kind_ % 100 == kMersenneTwister && length == 1 + MersenneTwister::kSeedLength &&
      mt_.read(v + 1)) {
    native_ = Native::mersenne;
  } else if (kind_ % 100 == kLEcuyerCmrg && length == 1 + LEcuyerCmrg::kSeedLength &&
             cmrg_.read(v + 1)) {
    native_ = Native::cmrg;
  }
}

int ChainUniforms::write_seed(int* seed) const {
  seed[0] = kind_;
  if (native_ == Native::mersenne) {
    mt_.write(seed + 1);
    return 1 + MersenneTwister::kSeedLength;
  }
  cmrg_.write(seed + 1);
  return 1 + LEcuyerCmrg::kSeedLength;
}

void ChainUniforms::load() {
  // R checks and repairs .Random.seed as it loads it (or seeds itself when there
  // is none) and writes it out in its own form. A .Random.seed that R code left
  // unusable is an R error, which must unwind the engine's frames.
  Rcpp::unwindProtect([] {
    GetRNGstate();
    PutRNGstate();
    return R_NilValue;
  });
  read_seed();
}

void ChainUniforms::hand_back() {
  if (native_ == Native::none) {
    PutRNGstate();
    return;
  }
  int words[kMaxSeed];
  const int length = write_seed(words);
  // The vector .Random.seed holds is overwritten when it is a plain one that
  // nothing else refers to; R code that kept it (s <- .Random.seed) keeps it as
  // it was, and the state goes into a fresh bare vector, as R's own saving
  // makes every time.
  SEXP seed = Rf_findVarInFrame(R_GlobalEnv, seed_symbol());
  if (TYPEOF(seed) == INTSXP && !ALTREP(seed) && ATTRIB(seed) == R_NilValue &&
      Rf_xlength(seed) == length && !MAYBE_SHARED(seed)) {
    std::memcpy(INTEGER(seed), words, length * sizeof(int));
  } else {
    seed = PROTECT(Rf_allocVector(INTSXP, length));
    std::memcpy(INTEGER(seed), words, length * sizeof(int));
    Rf_defineVar(seed_symbol(), seed, R_GlobalEnv);
    UNPROTECT(1);
  }
  // R's working copy of the state too, for native code that draws without
  // loading the state first.
  GetRNGstate();
}

void ChainUniforms::take_back() {
  if (native_ != Native::none) {
    // Most statistics draw nothing: the state is still the one handed over.
    int words[kMaxSeed];
    const int length = write_seed(words);
    SEXP seed = Rf_findVarInFrame(R_GlobalEnv, seed_symbol());
    if (TYPEOF(seed) == INTSXP && Rf_xlength(seed) == length &&
        std::memcmp(INTEGER(seed), words, length * sizeof(int)) == 0) {
      return;
    }
  }
  load();
}

struct ChainSink::Impl {
  int nrow = 0;
  int ncol = 0;
  std::size_t n_cells = 0;
  int nsim = 0;
  bool index_output = false;
  bool sequential = false;

  SEXP values = R_NilValue;  // the value of each code 1, 2, ..., or none
  const int* x = nullptr;    // the matrix a sample is compared with
  bool moved = false;

  Rcpp::RObject result;     // the array, in array mode
  bool failed = false;      // it could not be allocated
  std::size_t faulted = 0;  // bytes of it faulted in ahead of the writes
  SEXPTYPE cell_type = INTSXP;

  // statistic mode
  SEXP statistic = R_NilValue;
  SEXP check_value = R_NilValue;
  SEXP new_store = R_NilValue;
  SEXP sample_attrs = R_NilValue;
  SEXP sample = R_NilValue;
  SEXP call = R_NilValue;
  PROTECT_INDEX sample_ipx = 0;
  PROTECT_INDEX call_ipx = 0;
  bool protecting = false;
  Rcpp::RObject kept;
  Rcpp::RObject names;
  R_xlen_t width = 0;

  SEXP tick = R_NilValue;
  std::chrono::steady_clock::time_point last_tick;

  SEXP out = R_NilValue;
  bool keep_state = false;
  ChainUniforms uniforms;
  bool generator_loaded = false;
  InterruptPoll poll;
  std::vector<int> code_values;  // curvecat: the code of each CatState code

  ~Impl() {
    if (generator_loaded) uniforms.hand_back();
    if (protecting) UNPROTECT(2);
  }

  void put_generator() {
    uniforms.hand_back();
    generator_loaded = false;
  }
  void get_generator() {
    uniforms.take_back();
    generator_loaded = true;
  }

  // Before sample k is written: the result's pages up to the end of its slice,
  // and at least 2 MB beyond the last ones, are faulted in. A character result
  // was filled by R when it was made.
  void fault_in_slice(int k) {
    if (cell_type == STRSXP) return;
    const std::size_t cell = cell_type == REALSXP ? sizeof(double) : sizeof(int);
    const std::size_t need = (static_cast<std::size_t>(k) + 1) * n_cells * cell;
    if (need <= faulted) return;
    const std::size_t total = static_cast<std::size_t>(nsim) * n_cells * cell;
    const std::size_t to =
        std::min(total, std::max(need, faulted + (std::size_t{1} << 21)));
    char* base = cell_type == REALSXP ? reinterpret_cast<char*>(REAL(result))
                                      : reinterpret_cast<char*>(INTEGER(result));
    fault_in(base + faulted, base + to);
    faulted = to;
  }

  SEXP new_sample() {
    SEXP m = PROTECT(Rf_allocVector(cell_type, static_cast<R_xlen_t>(n_cells)));
    set_attributes(m, sample_attrs);
    UNPROTECT(1);
    return m;
  }

  // Writes the cells of `view` into dst[offset ...], in the result's type.
  void write(const SampleView& view, SEXP dst, R_xlen_t offset) {
    if (index_output) {
      std::copy(view.index, view.index + n_cells, INTEGER(dst) + offset);
      return;
    }
    const int* codes_of = nullptr;  // for a CatState: the code that each of its codes is
    if (view.coded) {
      const std::vector<int>& levels = view.coded->levels;
      code_values.assign(levels.begin(), levels.end());
      codes_of = code_values.data();
    }
    // `code` of a cell: the code the routines use (1, 2, ... when values are given).
    auto each_cell = [&](auto put) {
      if (view.cells) {
        const int* c = view.cells;
        for (std::size_t p = 0; p < n_cells; ++p) put(p, c[p]);
      } else {
        for_each_coded_cell(*view.coded,
                            [&](std::size_t p, int k) { put(p, codes_of[k]); });
      }
    };
    if (values == R_NilValue) {
      int* d = INTEGER(dst) + offset;
      if (view.cells) {
        std::copy(view.cells, view.cells + n_cells, d);
      } else {
        each_cell([&](std::size_t p, int code) { d[p] = code; });
      }
      return;
    }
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

  // Whether the sample differs from x in a single cell.
  bool differs_from_x(const SampleView& view) {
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

  // Calls fun(args...) in R with the generator state handed back to R.
  SEXP call_r(SEXP call_expr) {
    put_generator();
    SEXP value = eval_protected(call_expr);
    get_generator();
    return value;
  }

  // A statistic that calls set.seed() sends the chain back to the same draws
  // after every sample, so that it repeats itself. Seen as a generator state
  // after the statistic equal to the one after the statistic before, although
  // the chain drew in between.
  std::vector<int> seed_after;
  bool seed_reset = false;

  static bool same_seed(const std::vector<int>& kept) {
    SEXP seed = Rf_findVarInFrame(R_GlobalEnv, seed_symbol());
    if (TYPEOF(seed) != INTSXP) return false;
    const int* v = INTEGER(seed);
    const std::size_t n = static_cast<std::size_t>(Rf_xlength(seed));
    return kept.size() == n && std::equal(v, v + n, kept.begin());
  }

  static void keep_seed(std::vector<int>& kept) {
    SEXP seed = Rf_findVarInFrame(R_GlobalEnv, seed_symbol());
    if (TYPEOF(seed) != INTSXP) return kept.clear();
    kept.assign(INTEGER(seed), INTEGER(seed) + Rf_xlength(seed));
  }

  SEXP call_statistic() {
    put_generator();
    const bool chain_drew = !seed_after.empty() && !same_seed(seed_after);
    SEXP value = eval_protected(call);
    if (chain_drew && same_seed(seed_after)) seed_reset = true;
    keep_seed(seed_after);
    get_generator();
    return value;
  }

  void keep_statistic(int k, SEXP value) {
    ProtectScope protect;
    const R_xlen_t len = Rf_xlength(value);
    const bool plain = !OBJECT(value) && Rf_isVectorAtomic(value);
    if (!plain || (k > 0 && len != width)) {
      // R says what is wrong, and stops; a value it accepts comes back plain.
      SEXP number = protect(Rf_ScalarInteger(k + 1));
      SEXP expected = protect(Rf_ScalarReal(k > 0 ? static_cast<double>(width) : -1));
      SEXP check = protect(Rf_lang4(check_value, value, number, expected));
      value = protect(eval_protected(check));
    }
    if (k == 0) {
      width = Rf_xlength(value);
      SEXP make = protect(Rf_lang3(new_store, value, Rf_ScalarInteger(nsim)));
      kept = eval_protected(make);
    }
    if (TYPEOF(value) != TYPEOF(kept)) {
      if (type_rank(TYPEOF(value)) > type_rank(TYPEOF(kept))) {
        SEXP old = kept;
        const SEXPTYPE to = TYPEOF(value);
        kept = Rcpp::unwindProtect([&] { return Rf_coerceVector(old, to); });
      } else {
        SEXP from = value;
        const SEXPTYPE to = TYPEOF(kept);
        value = protect(Rcpp::unwindProtect([&] { return Rf_coerceVector(from, to); }));
      }
    }
    const R_xlen_t at = static_cast<R_xlen_t>(k) * width;
    switch (TYPEOF(kept)) {
      case LGLSXP:
      case INTSXP:
        std::copy(INTEGER(value), INTEGER(value) + width, INTEGER(kept) + at);
        break;
      case REALSXP:
        std::copy(REAL(value), REAL(value) + width, REAL(kept) + at);
        break;
      case CPLXSXP:
        std::copy(COMPLEX(value), COMPLEX(value) + width, COMPLEX(kept) + at);
        break;
      case RAWSXP:
        std::copy(RAW(value), RAW(value) + width, RAW(kept) + at);
        break;
      default:
        for (R_xlen_t i = 0; i < width; ++i) {
          SET_STRING_ELT(kept, at + i, STRING_ELT(value, i));
        }
    }
    names = Rf_getAttrib(value, R_NamesSymbol);
  }
};

ChainSink::ChainSink(SEXP job, const ChainJob& chain, bool sequential) : impl_(new Impl) {
  Impl& s = *impl_;
  s.nrow = chain.nrow;
  s.ncol = chain.ncol;
  s.n_cells = static_cast<std::size_t>(chain.nrow) * chain.ncol;
  s.nsim = chain.nsim;
  s.index_output = chain.index_output;
  s.sequential = sequential;
  s.out = field(job, "out");
  if (!Rf_isEnvironment(s.out)) Rcpp::stop("The chain's 'out' must be an environment.");
  s.keep_state = flag_field(job, "keep_state");
  s.tick = function_field(job, "tick");

  if (!s.index_output) {
    s.values = field(job, "values");
    if (s.values != R_NilValue) {
      switch (TYPEOF(s.values)) {
        case INTSXP:
        case LGLSXP:
        case REALSXP:
        case STRSXP:
          break;
        default:
          Rcpp::stop("The chain's 'values' must be NULL or an atomic vector.");
      }
      // Every code must name a value; the chain only moves cells, so checking the
      // start checks every sample.
      const int* c = INTEGER(chain.start);
      const R_xlen_t n_values = Rf_xlength(s.values);
      for (std::size_t p = 0; p < s.n_cells; ++p) {
        if (c[p] < 1 || c[p] > n_values) Rcpp::stop("A code of the chain has no value.");
      }
      s.cell_type = TYPEOF(s.values);
    }
  }
  if (sequential) {
    // Once a chain has moved, nothing is compared with x, which need not be given.
    s.moved = flag_field(job, "moved");
    SEXP x = field(job, "x");
    if (!s.moved) {
      if (TYPEOF(x) != INTSXP || Rf_xlength(x) != static_cast<R_xlen_t>(s.n_cells)) {
        Rcpp::stop("The chain's 'x' must be an integer matrix of the chain's shape.");
      }
      s.x = INTEGER(x);
    }
  }

  s.statistic = function_field(job, "statistic");
  if (s.statistic == R_NilValue) {
    const double size = static_cast<double>(s.n_cells) * s.nsim;
    if (size > static_cast<double>(R_XLEN_T_MAX)) Rcpp::stop("The result is too large.");
    Allocation a{s.cell_type, static_cast<R_xlen_t>(size), R_NilValue};
    s.result = R_tryCatchError(allocate_body, &a, allocation_failed, &a);
    if (a.failure != R_NilValue) {
      define("failure", a.failure, s.out);
      s.failed = true;
      return;
    }
    set_attributes(s.result, field(job, "array_attrs"));
    return;
  }
  s.check_value = function_field(job, "check_value");
  s.new_store = function_field(job, "new_store");
  if (s.check_value == R_NilValue || s.new_store == R_NilValue) {
    Rcpp::stop("A chain with a statistic needs 'check_value' and 'new_store'.");
  }
  s.sample_attrs = field(job, "sample_attrs");
  PROTECT_WITH_INDEX(s.sample = s.new_sample(), &s.sample_ipx);
  PROTECT_WITH_INDEX(s.call = Rf_lang2(s.statistic, s.sample), &s.call_ipx);
  s.protecting = true;
}

ChainSink::~ChainSink() = default;

bool ChainSink::failed() const { return impl_->failed; }

ChainUniforms& ChainSink::load_generator() {
  impl_->uniforms.load();
  impl_->generator_loaded = true;
  impl_->last_tick = std::chrono::steady_clock::now();
  return impl_->uniforms;
}

int* ChainSink::direct_slice(int k) {
  Impl& s = *impl_;
  if (s.statistic != R_NilValue || s.cell_type != INTSXP) return nullptr;
  if (!s.index_output && s.values != R_NilValue) return nullptr;
  s.fault_in_slice(k);
  return INTEGER(s.result) + static_cast<std::size_t>(k) * s.n_cells;
}

void ChainSink::emit(int k, const SampleView& view) {
  Impl& s = *impl_;
  if (s.sequential && !s.moved) s.moved = s.differs_from_x(view);
  if (s.statistic == R_NilValue) {
    const int* made = s.index_output ? view.index : view.cells;
    const R_xlen_t offset = static_cast<R_xlen_t>(k) * s.n_cells;
    if (s.n_cells > 0 && !(made && made == direct_slice(k))) {
      s.fault_in_slice(k);
      s.write(view, s.result, offset);
    }
  } else {
    s.write(view, s.sample, 0);
    SEXP value = PROTECT(s.call_statistic());
    try {
      s.keep_statistic(k, value);
    } catch (...) {
      UNPROTECT(1);
      throw;
    }
    UNPROTECT(1);
    // The statistic kept a reference to its matrix (in a variable, a list, an
    // environment or a promise it left behind): that matrix stays as it is, and the
    // next sample goes into a fresh one.
    if (MAYBE_SHARED(s.sample)) {
      REPROTECT(s.sample = s.new_sample(), s.sample_ipx);
      REPROTECT(s.call = Rf_lang2(s.statistic, s.sample), s.call_ipx);
    }
  }
  if (s.tick != R_NilValue) {
    const auto now = std::chrono::steady_clock::now();
    if (now - s.last_tick > std::chrono::milliseconds(200)) {
      s.last_tick = now;
      SEXP call = PROTECT(Rf_lang2(s.tick, Rf_ScalarInteger(k + 1)));
      try {
        s.call_r(call);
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
  s.put_generator();
  define("moved", Rf_ScalarLogical(s.moved), s.out);
  define("moves", Rf_ScalarReal(static_cast<double>(moves)), s.out);
  define("seed_reset", Rf_ScalarLogical(s.seed_reset), s.out);
  if (s.keep_state && s.sequential) {
    // The last state in the routines' codes, and its index numbers.
    Rcpp::IntegerMatrix state = Rcpp::no_init(s.nrow, s.ncol);
    int* d = INTEGER(state);
    if (view.cells) {
      std::copy(view.cells, view.cells + s.n_cells, d);
    } else {
      const int* levels = view.coded->levels.data();
      for_each_coded_cell(*view.coded, [&](std::size_t p, int k) { d[p] = levels[k]; });
    }
    define("state", state, s.out);
    if (view.index) {
      Rcpp::IntegerVector index = Rcpp::no_init(static_cast<R_xlen_t>(s.n_cells));
      std::copy(view.index, view.index + s.n_cells, INTEGER(index));
      define("index", index, s.out);
    }
  }
  if (s.statistic == R_NilValue) return s.result;
  if (s.kept.isNULL()) return R_NilValue;
  if (s.width != 1) {
    SEXP kept = s.kept;
    SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(dim)[0] = static_cast<int>(s.width);
    INTEGER(dim)[1] = s.nsim;
    Rf_setAttrib(kept, R_DimSymbol, dim);
    if (!s.names.isNULL()) {
      SEXP dn = PROTECT(Rf_allocVector(VECSXP, 2));
      SET_VECTOR_ELT(dn, 0, s.names);
      Rf_setAttrib(kept, R_DimNamesSymbol, dn);
      UNPROTECT(1);
    }
    UNPROTECT(1);
  }
  return s.kept;
}

SEXP chain_cpp(SEXP job) {
  if (TYPEOF(job) != VECSXP) Rcpp::stop("The chain's job must be a list.");
  const std::string algorithm = string_field(job, "algorithm");
  ChainJob chain;
  chain.start = IntegerMatrix(coerce_unwind_safe(field(job, "start"), INTSXP));
  check_matrix(chain.start);
  chain.nrow = chain.start.nrow();
  chain.ncol = chain.start.ncol();
  chain.nsim = int_field(job, "nsim");
  chain.burnin = int_field(job, "burnin");
  chain.thin = int_field(job, "thin");
  if (chain.nsim < 0) Rcpp::stop("The chain's 'nsim' must not be negative.");
  chain.index_output = string_field(job, "output") == "index";
  const bool sequential = algorithm != "c0cat" && algorithm != "r0cat";
  if (sequential) {
    chain.mode = parse_swaps(string_field(job, "swaps"));
    chain.second_first = string_field(job, "start_direction") == "second";
    chain.wt_row = Nullable<NumericMatrix>(field(job, "wt_row"));
    chain.wt_col = Nullable<NumericMatrix>(field(job, "wt_col"));
    SEXP start_index = field(job, "start_index");
    if (chain.index_output && start_index != R_NilValue) {
      if (TYPEOF(start_index) != INTSXP ||
          Rf_xlength(start_index) != Rf_xlength(chain.start)) {
        Rcpp::stop("The chain's 'start_index' must be integer, one number per cell.");
      }
      chain.start_index = INTEGER(start_index);
    }
  }
  ChainSink sink(job, chain, sequential);
  if (sink.failed()) return R_NilValue;
  chain.sink = &sink;
  if (algorithm == "c0cat") return c0cat_chain(chain);
  if (algorithm == "r0cat") return r0cat_chain(chain);
  if (algorithm == "curvecat") return curvecat_chain(chain);
  if (algorithm == "swapcat") return swapcat_chain(chain);
  if (algorithm == "tswapcat") return tswapcat_chain(chain);
  Rcpp::stop("Unknown algorithm '%s'.", algorithm);
}

}  // namespace morvane
