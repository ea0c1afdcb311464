// The generators the steps draw from, with nothing of R's state handling
// (generator_state.h loads and saves it).
//
// Under Mersenne-Twister (R's default) or L'Ecuyer-CMRG (the streams of parallel
// chains) a run makes the uniforms itself from a copy of R's state: a call into R
// costs about three times the rest of a swap attempt. Each value is the one
// Rf_runif would return from the same state, bit for bit. Under any other
// generator the draws are Rf_runif's own.
#ifndef MORVANE_GENERATOR_H
#define MORVANE_GENERATOR_H

#include <Rcpp.h>  // Rf_runif

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// The few functions of a step's inner loop (the draw, the pair, the swap test)
// are forced inline: left to its size heuristics the compiler makes them calls,
// which costs about a fifth of a swap attempt.
#if defined(__GNUC__)
#define MORVANE_ALWAYS_INLINE inline __attribute__((always_inline))
#define MORVANE_NOINLINE __attribute__((noinline))
#else
#define MORVANE_ALWAYS_INLINE inline
#define MORVANE_NOINLINE
#endif

// A short loop over values kept in registers is unrolled, so that they stay
// there; left as a loop, its array of them lives in memory.
#if defined(__clang__)
#define MORVANE_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define MORVANE_UNROLL _Pragma("GCC unroll 8")
#else
#define MORVANE_UNROLL
#endif

namespace morvane {

// R's generator itself, for the kinds not run here.
struct RUniform {
  double operator()(double a, double b) const { return Rf_runif(a, b); }
};

// Each generator holds its state as .Random.seed does after the kind code, in
// `kSeedLength` ints.

// Mersenne-Twister (Matsumoto and Nishimura 1998) as R runs it: the position of
// the next word, then the 624 words. Each time the words are made, their
// uniforms are made with them, so that a draw is one load.
struct MersenneTwister {
  static constexpr int kWords = 624;
  static constexpr int kShift = 397;
  static constexpr int kSeedLength = 1 + kWords;

  int position = kWords;
  uint32_t words[kWords] = {};
  double uniforms[kWords] = {};

  // R leaves the position within 1 ... 624 once it has loaded a state.
  bool read(const int* seed) {
    if (seed[0] < 1 || seed[0] > kWords) return false;
    position = seed[0];
    std::memcpy(words, seed + 1, sizeof words);
    make_uniforms();
    return true;
  }
  void write(int* seed) const {
    seed[0] = position;
    std::memcpy(seed + 1, words, sizeof words);
  }

  MORVANE_ALWAYS_INLINE double next() {
    if (position >= kWords) regenerate();
    return uniforms[position++];
  }

  // The uniform in (0, 1) that R's unif_rand returns for a word: the tempered
  // word over 2^32, with 0 moved inside the interval.
  static double uniform_of(uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    // y / 2^32 exactly: the double 1 + y / 2^32, made from its bits, less 1.
    // Written so, make_uniforms() vectorizes; a conversion of an unsigned word
    // does not.
    const uint64_t bits = 0x3ff0000000000000u | (uint64_t{y} << 20);
    double one_plus;
    std::memcpy(&one_plus, &bits, sizeof one_plus);
    const double u = one_plus - 1.0;
    constexpr double lowest = 0.5 * 2.328306437080797e-10;  // R's value for a word of 0
    return u > lowest ? u : lowest;  // below 1: at most (2^32 - 1) / 2^32
  }

  void make_uniforms() {
    for (int k = 0; k < kWords; ++k) uniforms[k] = uniform_of(words[k]);
  }

  static uint32_t mix(uint32_t far, uint32_t a, uint32_t b) {
    const uint32_t y = (a & 0x80000000u) | (b & 0x7fffffffu);
    return far ^ (y >> 1) ^ ((0u - (y & 1u)) & 0x9908b0dfu);
  }

  // The loops' lengths are multiples of 4, so that compilers vectorize them at
  // -O2 (227 words of the first part are 224 and 3).
  MORVANE_NOINLINE void regenerate() {
    constexpr int first_part = kWords - kShift;  // 227
    constexpr int first_wide = first_part / 4 * 4;
    uint32_t* w = words;
    for (int k = 0; k < first_wide; ++k) w[k] = mix(w[k + kShift], w[k], w[k + 1]);
    for (int k = first_wide; k < first_part; ++k)
      w[k] = mix(w[k + kShift], w[k], w[k + 1]);
    for (int k = first_part; k < kWords - 1; ++k)
      w[k] = mix(w[k + kShift - kWords], w[k], w[k + 1]);
    w[kWords - 1] = mix(w[kShift - 1], w[kWords - 1], w[0]);
    make_uniforms();
    position = 0;
  }
};

// The lane arithmetic of LEcuyerCmrg on kWidth 64-bit lanes at once: 32 x 32
// -> 64 bit products, and choices by the sign of a lane (whose magnitude is
// below 2^62) rather than by branches. Each operation writes its result to its
// first argument.
struct ScalarLanes {
  using V = uint64_t;
  static constexpr int kWidth = 1;
  static void all(V& r, uint64_t v) { r = v; }
  static void load(V& r, const uint64_t* p) { r = *p; }
  static void add(V& r, const V& a, const V& b) { r = a + b; }
  static void sub(V& r, const V& a, const V& b) { r = a - b; }
  static void mul32(V& r, const V& a, const V& b) {
    r = (a & 0xffffffffu) * (b & 0xffffffffu);
  }
  static void high(V& r, const V& a) { r = a >> 32; }
  // a where t is not negative, else b.
  static void choose(V& r, const V& t, const V& a, const V& b) {
    r = static_cast<int64_t>(t) >= 0 ? a : b;
  }
  // Each lane, an integer below 2^52, as a double times 1 / (m1 + 1), to out[0],
  // out[stride], ...
  static void put(const V& v, double* out, int) {
    *out = static_cast<double>(static_cast<int64_t>(v)) * 2.328306549295727688e-10;
  }
};

#if defined(__SSE2__)
struct Sse2Lanes {
  using V = __m128i;
  static constexpr int kWidth = 2;
  static void all(V& r, uint64_t v) { r = _mm_set1_epi64x(static_cast<int64_t>(v)); }
  static void load(V& r, const uint64_t* p) {
    r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void add(V& r, const V& a, const V& b) { r = _mm_add_epi64(a, b); }
  static void sub(V& r, const V& a, const V& b) { r = _mm_sub_epi64(a, b); }
  static void mul32(V& r, const V& a, const V& b) { r = _mm_mul_epu32(a, b); }
  static void high(V& r, const V& a) { r = _mm_srli_epi64(a, 32); }
  // The sign of a 64-bit lane is that of its high half.
  static void choose(V& r, const V& t, const V& a, const V& b) {
    const V negative = _mm_shuffle_epi32(_mm_srai_epi32(t, 31), _MM_SHUFFLE(3, 3, 1, 1));
    r = _mm_or_si128(_mm_and_si128(negative, b), _mm_andnot_si128(negative, a));
  }
  // An integer below 2^52 as a double: its bits under 2^52's exponent, less 2^52.
  static void put(const V& v, double* out, int stride) {
    const __m128d u = _mm_mul_pd(
        _mm_sub_pd(_mm_castsi128_pd(_mm_or_si128(v, _mm_set1_epi64x(0x4330000000000000))),
                   _mm_set1_pd(4503599627370496.0)),
        _mm_set1_pd(2.328306549295727688e-10));
    _mm_storel_pd(out, u);
    _mm_storeh_pd(out + stride, u);
  }
};
using BaseLanes = Sse2Lanes;
#else
using BaseLanes = ScalarLanes;
#endif

// On x86-64 the package is compiled for the processors of 2003, but most have
// AVX2 and FMA now, with which LEcuyerCmrg steps four runs at once in doubles:
// its kernel alone is compiled for them, and runs only where the processor says
// it has both. Not on Windows, where MinGW's GCC does not align AVX values kept on
// the stack.
#if defined(__SSE2__) && defined(__x86_64__) && \
    (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define MORVANE_CMRG_AVX2 1
#define MORVANE_AVX2 __attribute__((target("avx2,fma")))
#endif

// The widest path LEcuyerCmrg's blocks take on this processor, found once as the
// library loads (generator_state.cpp). A block reads it as a plain value: a call
// there (a static's first-use guard, getenv) would make the compiler assume that
// a block may change whatever a loop of draws keeps in registers, and reload it
// at every draw. MORVANE_CMRG_LANES = "scalar" or "base" forces a narrower path,
// so that the tests check every path on a machine that would take the widest.
enum class CmrgLanes { scalar, base, avx2 };
extern const CmrgLanes cmrg_lanes;

// L'Ecuyer's MRG32k3a (L'Ecuyer 1999) as R runs it, "L'Ecuyer-CMRG": two
// recurrences of three words each, x1[n] = a12 x1[n-2] - a13 x1[n-3] mod m1 and
// x2[n] = a21 x2[n-1] - a23 x2[n-3] mod m2, and the uniform (x1 - x2 mod m1) /
// (m1 + 1).
//
// Made one draw at a time, the second recurrence is a chain of dependent
// multiplies and reductions, and a draw cost four to five times a Mersenne-
// Twister draw. So the uniforms are made in blocks, as Mersenne-Twister's are:
// the block's draws are cut into kLanes runs of kLaneLength, each started from
// the state so many draws on (the recurrences are linear, so a jump is a 3 x 3
// matrix mod m), and the runs are stepped side by side, two to a register with
// SSE2 and four with AVX2 and FMA. Only the runs' starting words are kept:
// write() jumps from the start of the run the next draw falls in, so that it
// gives back the state after the last draw used, not after the block.
struct LEcuyerCmrg {
  static constexpr int kSeedLength = 6;
  static constexpr int kLanes = 8;
  static constexpr int kLaneLength = 128;
  static constexpr int kBlock = kLanes * kLaneLength;

  static constexpr uint64_t m1 = 4294967087u, m2 = 4294944443u;
  static constexpr uint64_t a12 = 1403580, a13 = 810728, a21 = 527612, a23 = 1370589;

  // The draws used of the block; kBlock until a block is made, so that next()
  // tests a constant, as Mersenne-Twister's does (a bound kept in a member is
  // loaded again at every draw of a loop that stores its draws).
  int position = kBlock;
  bool made = false;
  // The words of both recurrences, oldest first, before run j's first draw;
  // those of run kLanes start the next block.
  uint64_t starts[kLanes + 1][kSeedLength] = {};
  double uniforms[kBlock];  // in the order of the draws

  bool read(const int* seed) {
    uint32_t words[kSeedLength];
    std::memcpy(words, seed, sizeof words);
    for (int k = 0; k < kSeedLength; ++k) starts[0][k] = words[k];
    position = kBlock;
    made = false;
    return true;
  }
  void write(int* seed) const {
    uint64_t now[kSeedLength];
    state_now(now);
    uint32_t words[kSeedLength];
    for (int k = 0; k < kSeedLength; ++k) words[k] = static_cast<uint32_t>(now[k]);
    std::memcpy(seed, words, sizeof words);
  }
  // The words after the draws used.
  void state_now(uint64_t* now) const {
    const int lane = made ? position / kLaneLength : 0;
    const int within = made ? position % kLaneLength : 0;
    jump_words(within_lane_jumps(), within, starts[lane], now);
  }

  MORVANE_ALWAYS_INLINE double next() {
    if (position >= kBlock) refill();
    return uniforms[position++];
  }

  // The transition of one recurrence over some draws, as a matrix on its three
  // words, made at compile time.
  struct Jump {
    uint64_t a[3][3];
  };
  static constexpr Jump identity() { return Jump{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }
  static constexpr Jump step1() {
    return Jump{{{0, 1, 0}, {0, 0, 1}, {m1 - a13, a12, 0}}};
  }
  static constexpr Jump step2() {
    return Jump{{{0, 1, 0}, {0, 0, 1}, {m2 - a23, 0, a21}}};
  }
  static constexpr Jump product(const Jump& x, const Jump& y, uint64_t m) {
    Jump r{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        uint64_t s = 0;
        for (int k = 0; k < 3; ++k) s = (s + x.a[i][k] * y.a[k][j] % m) % m;
        r.a[i][j] = s;
      }
    return r;
  }
  static constexpr Jump power(Jump x, int steps, uint64_t m) {
    Jump r = identity();
    for (; steps > 0; steps >>= 1) {
      if (steps & 1) r = product(r, x, m);
      x = product(x, x, m);
    }
    return r;
  }
  // Both recurrences' jumps over 0, stride, 2 stride, ... (n - 1) stride draws.
  template <int n>
  struct Jumps {
    Jump one[n];
    Jump two[n];
  };
  template <int n>
  static constexpr Jumps<n> jumps(int stride) {
    Jumps<n> t{};
    const Jump s1 = power(step1(), stride, m1), s2 = power(step2(), stride, m2);
    Jump p1 = identity(), p2 = identity();
    for (int i = 0; i < n; ++i) {
      t.one[i] = p1;
      t.two[i] = p2;
      p1 = product(p1, s1, m1);
      p2 = product(p2, s2, m2);
    }
    return t;
  }
  static const Jumps<kLaneLength>& within_lane_jumps() {
    static constexpr Jumps<kLaneLength> t = jumps<kLaneLength>(1);
    return t;
  }
  static const Jumps<kLanes + 1>& lane_jumps() {
    static constexpr Jumps<kLanes + 1> t = jumps<kLanes + 1>(kLaneLength);
    return t;
  }
  static void jump(const Jump& t, const uint64_t* from, uint64_t* to, uint64_t m) {
    for (int i = 0; i < 3; ++i) {
      uint64_t s = 0;
      for (int k = 0; k < 3; ++k) s += t.a[i][k] * from[k] % m;
      to[i] = s % m;
    }
  }
  template <int n>
  static void jump_words(const Jumps<n>& t, int i, const uint64_t* from, uint64_t* to) {
    jump(t.one[i], from, to, m1);
    jump(t.two[i], from + 3, to + 3, m2);
  }

  // Every run's start is one jump from the block's, so that the jumps do not wait
  // on each other. The block's start is copied out first, and every run's start,
  // the first too, written by a jump: a memcpy() into this object (the compiler
  // turns a loop of copies into one) may write any type, and the compiler would
  // then reload whatever a loop of draws keeps in registers after each block.
  MORVANE_NOINLINE void refill() {
    uint64_t head[kSeedLength];
    std::memcpy(head, starts[made ? kLanes : 0], sizeof head);
    const Jumps<kLanes + 1>& lanes = lane_jumps();
    for (int j = 0; j <= kLanes; ++j) jump_words(lanes, j, head, starts[j]);
    step_lanes();
    position = 0;
    made = true;
  }

  // A draw's new words come in, each recurrence's oldest goes.
  template <class V>
  MORVANE_ALWAYS_INLINE static void shift_in(V* w, const V& p1, const V& p2) {
    w[0] = w[1];
    w[1] = w[2];
    w[2] = p1;
    w[3] = w[4];
    w[4] = w[5];
    w[5] = p2;
  }

  // p mod m for 0 <= p < 2 m.
  template <class Ops>
  MORVANE_ALWAYS_INLINE static void below(typename Ops::V& p, const typename Ops::V& m) {
    typename Ops::V t;
    Ops::sub(t, p, m);
    Ops::choose(p, t, t, p);
  }
  // p less its high word times m, that is p's low word plus the high word times
  // 2^32 - m: the same residue, and below 2^32 + (p / 2^32) (2^32 - m).
  template <class Ops>
  MORVANE_ALWAYS_INLINE static void fold(typename Ops::V& p, const typename Ops::V& m) {
    typename Ops::V t;
    Ops::high(t, p);
    Ops::mul32(t, t, m);
    Ops::sub(p, p, t);
  }

  // The runs stepped kWidth at a time in Ops's registers, each kept in a register
  // (the loop over them unrolled), not in memory.
  template <class Ops>
  MORVANE_ALWAYS_INLINE void step_with() {
    using V = typename Ops::V;
    constexpr int kVectors = kLanes / Ops::kWidth;
    // Runs g kWidth ... (g + 1) kWidth - 1 of word k at x[g][k].
    V x[kVectors][kSeedLength];
    for (int g = 0; g < kVectors; ++g)
      for (int k = 0; k < kSeedLength; ++k) {
        uint64_t lanes[Ops::kWidth];
        for (int i = 0; i < Ops::kWidth; ++i) lanes[i] = starts[g * Ops::kWidth + i][k];
        Ops::load(x[g][k], lanes);
      }
    V v_m1, v_m2, v_a12, v_a13, v_a21, v_a23, k1, k2, one;
    Ops::all(v_m1, m1);
    Ops::all(v_m2, m2);
    Ops::all(v_a12, a12);
    Ops::all(v_a13, a13);
    Ops::all(v_a21, a21);
    Ops::all(v_a23, a23);
    // a13 m1 and a23 m2 keep p non-negative: p1 = a12 x1[n-2] + a13 (m1 -
    // x1[n-3]) is below (a12 + a13) 2^32, so one fold brings it below 2 m1; p2
    // needs two, 2^32 - m2 being a hundred times 2^32 - m1.
    Ops::all(k1, a13 * m1);
    Ops::all(k2, a23 * m2);
    Ops::all(one, 1);
    for (int k = 0; k < kLaneLength; ++k) {
      MORVANE_UNROLL
      for (int g = 0; g < kVectors; ++g) {
        V* w = x[g];
        V p1, p2, t;
        Ops::mul32(p1, w[1], v_a12);
        Ops::add(p1, p1, k1);
        Ops::mul32(t, w[0], v_a13);
        Ops::sub(p1, p1, t);
        fold<Ops>(p1, v_m1);
        below<Ops>(p1, v_m1);
        Ops::mul32(p2, w[5], v_a21);
        Ops::add(p2, p2, k2);
        Ops::mul32(t, w[3], v_a23);
        Ops::sub(p2, p2, t);
        fold<Ops>(p2, v_m2);
        fold<Ops>(p2, v_m2);
        below<Ops>(p2, v_m2);
        shift_in(w, p1, p2);
        // p1 - p2 when p1 > p2, else p1 - p2 + m1.
        V d, e;
        Ops::sub(d, p1, p2);
        Ops::sub(t, d, one);
        Ops::add(e, d, v_m1);
        Ops::choose(d, t, d, e);
        Ops::put(d, &uniforms[g * Ops::kWidth * kLaneLength + k], kLaneLength);
      }
    }
  }

  void step_lanes() {
    switch (cmrg_lanes) {
      case CmrgLanes::scalar:
        step_with<ScalarLanes>();
        return;
#if defined(MORVANE_CMRG_AVX2)
      case CmrgLanes::avx2:
        step_avx2();
        return;
#endif
      default:
        step_with<BaseLanes>();
    }
  }

#if defined(MORVANE_CMRG_AVX2)
  // The runs four to a register of doubles. Every product and difference of the
  // recurrences is an integer below 2^53 in size, so exact; the quotient by m,
  // rounded to the nearest integer, leaves a remainder within (-m, m), made
  // non-negative by adding m. The integers are the ones the lanes above make,
  // in fewer operations: no folding, and no conversion for the uniform.
  MORVANE_AVX2 MORVANE_NOINLINE void step_avx2() {
    constexpr int kVectors = kLanes / 4;
    constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
    __m256d x[kVectors][kSeedLength];
    for (int g = 0; g < kVectors; ++g)
      for (int k = 0; k < kSeedLength; ++k) {
        const uint64_t(*s)[kSeedLength] = starts + 4 * g;
        x[g][k] =
            _mm256_set_pd(static_cast<double>(s[3][k]), static_cast<double>(s[2][k]),
                          static_cast<double>(s[1][k]), static_cast<double>(s[0][k]));
      }
    const __m256d v_a12 = _mm256_set1_pd(a12), v_a13 = _mm256_set1_pd(a13);
    const __m256d v_a21 = _mm256_set1_pd(a21), v_a23 = _mm256_set1_pd(a23);
    const __m256d v_m1 = _mm256_set1_pd(m1), v_m2 = _mm256_set1_pd(m2);
    const __m256d inverse1 = _mm256_set1_pd(1.0 / m1),
                  inverse2 = _mm256_set1_pd(1.0 / m2);
    const __m256d zero = _mm256_setzero_pd(),
                  scale = _mm256_set1_pd(2.328306549295727688e-10);
    for (int k = 0; k < kLaneLength; ++k) {
      MORVANE_UNROLL
      for (int g = 0; g < kVectors; ++g) {
        __m256d* w = x[g];
        __m256d p1 = _mm256_fmsub_pd(v_a12, w[1], _mm256_mul_pd(v_a13, w[0]));
        p1 = _mm256_fnmadd_pd(_mm256_round_pd(_mm256_mul_pd(p1, inverse1), kNearest),
                              v_m1, p1);
        p1 = _mm256_add_pd(p1, _mm256_and_pd(_mm256_cmp_pd(p1, zero, _CMP_LT_OQ), v_m1));
        __m256d p2 = _mm256_fmsub_pd(v_a21, w[5], _mm256_mul_pd(v_a23, w[3]));
        p2 = _mm256_fnmadd_pd(_mm256_round_pd(_mm256_mul_pd(p2, inverse2), kNearest),
                              v_m2, p2);
        p2 = _mm256_add_pd(p2, _mm256_and_pd(_mm256_cmp_pd(p2, zero, _CMP_LT_OQ), v_m2));
        shift_in(w, p1, p2);
        // p1 - p2 when p1 > p2, else p1 - p2 + m1.
        __m256d d = _mm256_sub_pd(p1, p2);
        d = _mm256_add_pd(d, _mm256_and_pd(_mm256_cmp_pd(d, zero, _CMP_LE_OQ), v_m1));
        d = _mm256_mul_pd(d, scale);
        double* out = &uniforms[4 * g * kLaneLength + k];
        const __m128d low = _mm256_castpd256_pd128(d), high = _mm256_extractf128_pd(d, 1);
        _mm_storel_pd(out, low);
        _mm_storeh_pd(out + kLaneLength, low);
        _mm_storel_pd(out + 2 * kLaneLength, high);
        _mm_storeh_pd(out + 3 * kLaneLength, high);
      }
    }
  }
#endif
};

// Rf_runif(a, b) from a generator run here. Rf_runif draws only when a < b and
// both are finite, and otherwise returns a or NaN; its value is a + (b - a) * u.
template <class Generator>
struct NativeUniform {
  Generator& generator;
  MORVANE_ALWAYS_INLINE double operator()(double a, double b) {
    if (a < b && std::isfinite(a) && std::isfinite(b))
      return a + (b - a) * generator.next();
    return Rf_runif(a, b);
  }
};

}  // namespace morvane

#endif  // MORVANE_GENERATOR_H
