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
    for (int k = first_wide; k < first_part; ++k) w[k] = mix(w[k + kShift], w[k], w[k + 1]);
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
// first argument and takes the rest by reference, so that no AVX2 value is passed
// to or returned from a function compiled without AVX2 (the generic steps are,
// until they are inlined).
struct ScalarLanes {
  using V = uint64_t;
  static constexpr int kWidth = 1;
  static void all(V& r, uint64_t v) { r = v; }
  static void load(V& r, const uint64_t* p) { r = *p; }
  static void store(uint64_t* p, const V& v) { *p = v; }
  static void add(V& r, const V& a, const V& b) { r = a + b; }
  static void sub(V& r, const V& a, const V& b) { r = a - b; }
  static void mul32(V& r, const V& a, const V& b) { r = (a & 0xffffffffu) * (b & 0xffffffffu); }
  static void high(V& r, const V& a) { r = a >> 32; }
  static void both(V& r, const V& a, const V& b) { r = a & b; }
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
  static void store(uint64_t* p, const V& v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  static void add(V& r, const V& a, const V& b) { r = _mm_add_epi64(a, b); }
  static void sub(V& r, const V& a, const V& b) { r = _mm_sub_epi64(a, b); }
  static void mul32(V& r, const V& a, const V& b) { r = _mm_mul_epu32(a, b); }
  static void high(V& r, const V& a) { r = _mm_srli_epi64(a, 32); }
  static void both(V& r, const V& a, const V& b) { r = _mm_and_si128(a, b); }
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
// AVX2 now, which steps four lanes at once: its functions alone are compiled
// for it, and run only where the processor says it has it. Not on Windows, where
// MinGW's GCC does not align AVX values kept on the stack.
#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(_WIN32)
#define MORVANE_CMRG_AVX2 1
#define MORVANE_AVX2 __attribute__((target("avx2")))
struct Avx2Lanes {
  using V = __m256i;
  static constexpr int kWidth = 4;
  MORVANE_AVX2 static void all(V& r, uint64_t v) {
    r = _mm256_set1_epi64x(static_cast<int64_t>(v));
  }
  MORVANE_AVX2 static void load(V& r, const uint64_t* p) {
    r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  MORVANE_AVX2 static void store(uint64_t* p, const V& v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  MORVANE_AVX2 static void add(V& r, const V& a, const V& b) { r = _mm256_add_epi64(a, b); }
  MORVANE_AVX2 static void sub(V& r, const V& a, const V& b) { r = _mm256_sub_epi64(a, b); }
  MORVANE_AVX2 static void mul32(V& r, const V& a, const V& b) { r = _mm256_mul_epu32(a, b); }
  MORVANE_AVX2 static void high(V& r, const V& a) { r = _mm256_srli_epi64(a, 32); }
  MORVANE_AVX2 static void both(V& r, const V& a, const V& b) { r = _mm256_and_si256(a, b); }
  MORVANE_AVX2 static void choose(V& r, const V& t, const V& a, const V& b) {
    r = _mm256_blendv_epi8(a, b, _mm256_cmpgt_epi64(_mm256_setzero_si256(), t));
  }
  MORVANE_AVX2 static void put(const V& v, double* out, int stride) {
    const __m256d u = _mm256_mul_pd(
        _mm256_sub_pd(
            _mm256_castsi256_pd(_mm256_or_si256(v, _mm256_set1_epi64x(0x4330000000000000))),
            _mm256_set1_pd(4503599627370496.0)),
        _mm256_set1_pd(2.328306549295727688e-10));
    const __m128d low = _mm256_castpd256_pd128(u), high = _mm256_extractf128_pd(u, 1);
    _mm_storel_pd(out, low);
    _mm_storeh_pd(out + stride, low);
    _mm_storel_pd(out + 2 * stride, high);
    _mm_storeh_pd(out + 3 * stride, high);
  }
};
#endif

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
// SSE2 and four with AVX2. The words of every draw are kept, so that write()
// gives back the state after the last draw used, not after the block.
struct LEcuyerCmrg {
  static constexpr int kSeedLength = 6;
  static constexpr int kLanes = 8;
  static constexpr int kLaneLength = 64;
  static constexpr int kBlock = kLanes * kLaneLength;

  static constexpr uint64_t m1 = 4294967087u, m2 = 4294944443u;
  static constexpr uint64_t a12 = 1403580, a13 = 810728, a21 = 527612, a23 = 1370589;

  int position = 0;  // the draws used of the block
  int made = 0;      // 0 until a block is made, then kBlock
  // The state before the block, as .Random.seed holds it.
  uint32_t head[kSeedLength] = {};
  // Each recurrence's new word at draw k of lane j, at [k][j].
  uint64_t words1[kLaneLength][kLanes];
  uint64_t words2[kLaneLength][kLanes];
  double uniforms[kBlock];  // in the order of the draws

  bool read(const int* seed) {
    std::memcpy(head, seed, sizeof head);
    position = made = 0;
    return true;
  }
  void write(int* seed) const {
    uint32_t state[kSeedLength];
    state_now(state);
    std::memcpy(seed, state, sizeof state);
  }
  // The state after the draws used.
  void state_now(uint32_t* state) const {
    for (int k = 0; k < 3; ++k) {
      state[k] = word(head, words1, position + k);
      state[3 + k] = word(head + 3, words2, position + k);
    }
  }

  MORVANE_ALWAYS_INLINE double next() {
    if (position >= made) refill();
    return uniforms[position++];
  }

  // Word q of a recurrence counted from the block's start: its three words
  // before the block, then one per draw.
  static uint32_t word(const uint32_t* before, const uint64_t (*words)[kLanes], int q) {
    if (q < 3) return before[q];
    const int draw = q - 3;
    return static_cast<uint32_t>(words[draw % kLaneLength][draw / kLaneLength]);
  }

  // p mod m for 0 <= p < 2^54, with 2^32 = m + c: two foldings of the high
  // word, then one subtraction, without a division or a branch.
  template <uint64_t m>
  static uint64_t reduce(uint64_t p) {
    constexpr uint64_t c = (uint64_t{1} << 32) - m;
    p = (p >> 32) * c + (p & 0xffffffffu);
    p = (p >> 32) * c + (p & 0xffffffffu);
    return p >= m ? p - m : p;
  }

  // The transition of one recurrence over `steps` draws, as a matrix on its
  // three words, made at compile time.
  struct Jump {
    uint64_t a[3][3];
  };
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
    Jump r{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    for (; steps > 0; steps >>= 1) {
      if (steps & 1) r = product(r, x, m);
      x = product(x, x, m);
    }
    return r;
  }
  static void jump(const Jump& t, const uint64_t* from, uint64_t* to, uint64_t m) {
    for (int i = 0; i < 3; ++i) {
      uint64_t s = 0;
      for (int k = 0; k < 3; ++k) s += t.a[i][k] * from[k] % m;
      to[i] = s % m;
    }
  }

  MORVANE_NOINLINE void refill() {
    if (made > 0) {
      uint32_t after[kSeedLength];
      state_now(after);
      std::memcpy(head, after, sizeof head);
    }
    // Each lane's three words of each recurrence, lane j kLaneLength draws
    // after lane j - 1.
    constexpr Jump jump1 = power(Jump{{{0, 1, 0}, {0, 0, 1}, {m1 - a13, a12, 0}}}, kLaneLength, m1);
    constexpr Jump jump2 = power(Jump{{{0, 1, 0}, {0, 0, 1}, {m2 - a23, 0, a21}}}, kLaneLength, m2);
    uint64_t start[2][kLanes][3];
    for (int k = 0; k < 3; ++k) {
      start[0][0][k] = head[k];
      start[1][0][k] = head[3 + k];
    }
    for (int j = 1; j < kLanes; ++j) {
      jump(jump1, start[0][j - 1], start[0][j], m1);
      jump(jump2, start[1][j - 1], start[1][j], m2);
    }
    step_lanes(start);
    position = 0;
    made = kBlock;
  }

  using Start = uint64_t[2][kLanes][3];

  // reduce() on each lane, in place.
  template <class Ops>
  MORVANE_ALWAYS_INLINE static void reduce_lanes(typename Ops::V& p, const typename Ops::V& c,
                                                 const typename Ops::V& m,
                                                 const typename Ops::V& low) {
    typename Ops::V t, u;
    for (int fold = 0; fold < 2; ++fold) {
      Ops::high(t, p);
      Ops::mul32(t, t, c);
      Ops::both(u, p, low);
      Ops::add(p, t, u);
    }
    Ops::sub(t, p, m);
    Ops::choose(p, t, t, p);
  }

  // The lanes stepped kWidth at a time in Ops's registers.
  template <class Ops>
  MORVANE_ALWAYS_INLINE void step_with(const Start& start) {
    using V = typename Ops::V;
    constexpr int kVectors = kLanes / Ops::kWidth;
    // Lanes g kWidth ... (g + 1) kWidth - 1 of word k of recurrence r at
    // x[g][3 r + k].
    V x[kVectors][6];
    for (int g = 0; g < kVectors; ++g)
      for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 3; ++k) {
          uint64_t lanes[Ops::kWidth];
          for (int i = 0; i < Ops::kWidth; ++i) lanes[i] = start[r][g * Ops::kWidth + i][k];
          Ops::load(x[g][3 * r + k], lanes);
        }
    V low, v_m1, v_m2, c1, c2, v_a12, v_a13, v_a21, v_a23, k1, k2, m1_plus_1;
    Ops::all(low, 0xffffffffu);
    Ops::all(v_m1, m1);
    Ops::all(v_m2, m2);
    Ops::all(c1, (uint64_t{1} << 32) - m1);
    Ops::all(c2, (uint64_t{1} << 32) - m2);
    Ops::all(v_a12, a12);
    Ops::all(v_a13, a13);
    Ops::all(v_a21, a21);
    Ops::all(v_a23, a23);
    // a13 m1 and a23 m2 keep p non-negative before its reduction.
    Ops::all(k1, a13 * m1);
    Ops::all(k2, a23 * m2);
    Ops::all(m1_plus_1, m1 + 1);
    for (int k = 0; k < kLaneLength; ++k) {
      for (int g = 0; g < kVectors; ++g) {
        V* w = x[g];
        V p1, p2, t;
        Ops::mul32(p1, w[1], v_a12);
        Ops::add(p1, p1, k1);
        Ops::mul32(t, w[0], v_a13);
        Ops::sub(p1, p1, t);
        reduce_lanes<Ops>(p1, c1, v_m1, low);
        Ops::mul32(p2, w[5], v_a21);
        Ops::add(p2, p2, k2);
        Ops::mul32(t, w[3], v_a23);
        Ops::sub(p2, p2, t);
        reduce_lanes<Ops>(p2, c2, v_m2, low);
        w[0] = w[1];
        w[1] = w[2];
        w[2] = p1;
        w[3] = w[4];
        w[4] = w[5];
        w[5] = p2;
        Ops::store(&words1[k][g * Ops::kWidth], p1);
        Ops::store(&words2[k][g * Ops::kWidth], p2);
        // p1 - p2 when p1 > p2, else p1 - p2 + m1: d - m1 when d > m1.
        V d, above, less;
        Ops::sub(d, p1, p2);
        Ops::add(d, d, v_m1);
        Ops::sub(above, d, m1_plus_1);
        Ops::sub(less, d, v_m1);
        Ops::choose(d, above, less, d);
        Ops::put(d, &uniforms[g * Ops::kWidth * kLaneLength + k], kLaneLength);
      }
    }
  }

  void step_lanes(const Start& start) {
    switch (lane_path()) {
      case LanePath::scalar:
        step_with<ScalarLanes>(start);
        return;
#if defined(MORVANE_CMRG_AVX2)
      case LanePath::avx2:
        step_avx2(start);
        return;
#endif
      default:
        step_with<BaseLanes>(start);
    }
  }

  // The widest path the processor runs. MORVANE_CMRG_LANES = "scalar" or "base"
  // forces a narrower one, so that the tests check every path on a machine that
  // would take only the widest; it is read once per process.
  enum class LanePath { scalar, base, avx2 };
  static LanePath lane_path() {
    static const LanePath path = [] {
      const char* forced = std::getenv("MORVANE_CMRG_LANES");
      if (forced != nullptr && std::strcmp(forced, "scalar") == 0) return LanePath::scalar;
      if (forced != nullptr && std::strcmp(forced, "base") == 0) return LanePath::base;
#if defined(MORVANE_CMRG_AVX2)
      if (__builtin_cpu_supports("avx2")) return LanePath::avx2;
#endif
      return LanePath::base;
    }();
    return path;
  }
#if defined(MORVANE_CMRG_AVX2)
  MORVANE_AVX2 MORVANE_NOINLINE void step_avx2(const Start& start) { step_with<Avx2Lanes>(start); }
#endif
};

// Rf_runif(a, b) from a generator run here. Rf_runif draws only when a < b and
// both are finite, and otherwise returns a or NaN; its value is a + (b - a) * u.
template <class Generator>
struct NativeUniform {
  Generator& generator;
  MORVANE_ALWAYS_INLINE double operator()(double a, double b) {
    if (a < b && std::isfinite(a) && std::isfinite(b)) return a + (b - a) * generator.next();
    return Rf_runif(a, b);
  }
};

}  // namespace morvane

#endif  // MORVANE_GENERATOR_H
