// The flat element-wise family at one set (elementwise_kernels.inc), written once over the
// level header's lane traits: the first count / W * W elements go W at a time, the rest one at
// a time in the single-element form each operation states (it differs from the vector form for
// the maximum's signed zeros, the sum's fusion and the exponential's polynomial).
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "yew/neuron/runtime/x86/generated/elementwise.h"

namespace yew::neuron::runtime::x86 {
namespace {

using L = yew::simd::level::Lanes<float>;
using V = typename L::V;
constexpr int64_t W = L::W;

// The vector form's a * b + c: one rounding at the fused set, two elsewhere.
inline V madd(V a, V b, V c) { return yew::simd::level::Madd::template madd<L>(a, b, c); }

inline void eltwiseAdd(float *dst, const float *const *srcs, const float *coeffs, int32_t inputs,
                       int32_t count) {
  if (count <= 0) return;
  const int64_t blocked = count / W * W;
  int64_t i = 0;
  if (inputs == 2) {
    const V c0 = L::set1(coeffs[0]), c1 = L::set1(coeffs[1]);
    for (; i < blocked; i += W)
      L::store(dst + i, madd(c1, L::load(srcs[1] + i), L::mul(c0, L::load(srcs[0] + i))));
  } else {
    for (; i < blocked; i += W) {
      V a = L::zero();
      for (int32_t j = 0; j < inputs; ++j) a = madd(L::set1(coeffs[j]), L::load(srcs[j] + i), a);
      L::store(dst + i, a);
    }
  }
  for (; i < count; ++i) {
    float s = 0.0f;
    for (int32_t j = 0; j < inputs; ++j) s = s + srcs[j][i] * coeffs[j];
    dst[i] = s;
  }
}

// Folds the inputs in order from start: lane(a, x) on the vectors, single(a, x) after them.
template <class Lane, class Single>
inline void foldInputs(float *dst, const float *const *srcs, int32_t inputs, int32_t count,
                       float start, Lane lane, Single single) {
  if (count <= 0) return;
  const int64_t blocked = count / W * W;
  int64_t i = 0;
  for (; i < blocked; i += W) {
    V a = L::set1(start);
    for (int32_t j = 0; j < inputs; ++j) a = lane(a, L::load(srcs[j] + i));
    L::store(dst + i, a);
  }
  for (; i < count; ++i) {
    float a = start;
    for (int32_t j = 0; j < inputs; ++j) a = single(a, srcs[j][i]);
    dst[i] = a;
  }
}

// The vector maximum keeps a only when a > x, so of equal values (+0 and -0) the later input's
// stays; the single elements keep the earlier one.
inline void eltwiseMax(float *dst, const float *const *srcs, int32_t inputs, int32_t count) {
  foldInputs(
      dst, srcs, inputs, count, -FLT_MAX, [](V a, V x) { return L::max(a, x); },
      [](float a, float x) { return a >= x ? a : x; });
}

inline void eltwiseProd(float *dst, const float *const *srcs, int32_t inputs, int32_t count) {
  foldInputs(
      dst, srcs, inputs, count, 1.0f, [](V a, V x) { return L::mul(a, x); },
      [](float a, float x) { return a * x; });
}

inline void preluShared(const float *src, int64_t count, float slope, float *dst) {
  if (count <= 0) return;
  const int64_t blocked = count / W * W;
  const V s = L::set1(slope), zero = L::zero();
  int64_t i = 0;
  // min(0, x) and max(0, x) with 0 first: a NaN input comes through as NaN.
  for (; i < blocked; i += W) {
    const V x = L::load(src + i);
    L::store(dst + i, L::add(L::mul(L::min(zero, x), s), L::max(zero, x)));
  }
  for (; i < count; ++i) {
    const float x = src[i], m = x < 0.0f ? x : 0.0f, p = x > 0.0f ? x : 0.0f;
    dst[i] = m * slope + p;
  }
}

// The per-channel forms are 128-bit: their classes take them without a level test.
inline V preluLanes(V x, V slope) {
  const V zero = L::zero();
  return L::add(L::mul(L::min(x, zero), slope), L::max(x, zero));
}

inline void preluNchw(int32_t n, int32_t c, int32_t h, int32_t w, const float *src,
                      const float *slopes, float *dst) {
  if (n <= 0 || c <= 0 || h <= 0 || w <= 0) return;
  const int64_t plane = int64_t{h} * w, blocked = plane / 4 * 4;
  for (int64_t b = 0; b < n; ++b)
    for (int64_t ch = 0; ch < c; ++ch) {
      const int64_t base = (b * c + ch) * plane;
      const float *x = src + base;
      float *y = dst + base;
      const float s = slopes[ch];
      const V sv = L::set1(s);
      int64_t p = 0;
      for (; p < blocked; p += 4) L::store(y + p, preluLanes(L::load(x + p), sv));
      for (; p < plane; ++p) {
        const float v = x[p], m = v <= 0.0f ? v : 0.0f, q = v >= 0.0f ? v : 0.0f;
        y[p] = m * s + q;
      }
    }
}

inline void preluNchw16(int32_t n, int32_t c, int32_t h, int32_t w, const float *src,
                        const float *slopes, float *dst) {
  if (n <= 0 || c <= 0 || h <= 0 || w <= 0) return;
  const int64_t plane = int64_t{h} * w, blocks = (int64_t{c} + 15) / 16;
  for (int64_t b = 0; b < n; ++b)
    for (int64_t k = 0; k < blocks; ++k) {
      // The last partial block's padding lanes get slope 0, so they keep max(x, 0).
      float partial[16] = {};
      const float *s = slopes + 16 * k;
      if (16 * k + 16 > c) {
        memcpy(partial, s, sizeof(float) * static_cast<size_t>(c - 16 * k));
        s = partial;
      }
      const V s0 = L::load(s), s1 = L::load(s + 4), s2 = L::load(s + 8), s3 = L::load(s + 12);
      const int64_t base = (b * blocks + k) * plane * 16;
      for (int64_t p = 0; p < plane; ++p) {
        const float *x = src + base + 16 * p;
        float *y = dst + base + 16 * p;
        L::store(y, preluLanes(L::load(x), s0));
        L::store(y + 4, preluLanes(L::load(x + 4), s1));
        L::store(y + 8, preluLanes(L::load(x + 8), s2));
        L::store(y + 12, preluLanes(L::load(x + 12), s3));
      }
    }
}

// The constants of the vector exponential and the GELU, from their bit patterns.
constexpr float kExpUpper = 0x1.61814ap+6f;                // 0x42b0c0a5
constexpr float kExpLower = -0x1.61814ap+6f;               // 0xc2b0c0a5
constexpr float kLog2e = 0x1.715476p+0f;                   // 0x3fb8aa3b
constexpr float kLn2High = 0x1.63p-1f;                     // 0x3f318000
constexpr float kLn2LowNegative = -0x1.bd0106p-13f;        // 0xb95e8083
constexpr float kExpP0 = 0x1.a0d2cep-13f;                  // 0x39506967
constexpr float kExpP1 = 0x1.6e879cp-10f;                  // 0x3ab743ce
constexpr float kExpP2 = 0x1.111210p-7f;                   // 0x3c088908
constexpr float kExpP3 = 0x1.555382p-5f;                   // 0x3d2aa9c1
constexpr float kExpP4 = 0x1.555554p-3f;                   // 0x3e2aaaaa
constexpr float kExpP5 = 0x1p-1f;                          // 0x3f000000
constexpr float kGeluCubic = 0x1.6e4e26p-5f;               // 0x3d372713
constexpr float kGeluScale = 0x1.988462p-1f;               // 0x3f4c4231
constexpr float kReciprocalGuard = 0x1.197998p-40f;        // 0x2b8cbccc
constexpr double kGeluCubicDouble = 0x1.6e4e26d4801f7p-5;  // 0x3fa6e4e26d4801f7
constexpr double kGeluScaleDouble = 0x1.988461f9f01b8p-1;  // 0x3fe988461f9f01b8

// The library form of GELU, in double precision, each operation rounded on its own.
inline float geluLibrary(float x) {
  const double a = x, c = pow(a, 3.0), u = (c * kGeluCubicDouble + a) * kGeluScaleDouble;
  return static_cast<float>((tanh(u) + 1.0) * (a * 0.5));
}

inline void expLibrary(float *dst, const float *src, int64_t from, int64_t count, float scale,
                       float shift) {
  for (int64_t i = from; i < count; ++i) dst[i] = expf(src[i] * scale + shift);
}

inline void tanhPortable(const float *src, int64_t count, float *dst) {
  for (int64_t i = 0; i < count; ++i) {
    float x = src[i];
    x = x > kExpUpper ? kExpUpper : x;
    x = x < kExpLower ? kExpLower : x;
    const float a = expf(x), b = expf(-x);
    dst[i] = (a - b) / (b + a);
  }
}

}  // namespace
}  // namespace yew::neuron::runtime::x86

#if defined(__FMA__) && defined(__AVX__)
#include <immintrin.h>

namespace yew::neuron::runtime::x86 {
namespace {

// Eight lanes of the polynomial exponential: clamped to +-88.376 (a NaN lane takes the upper
// bound), 2^n built from the exponent bits, so the result stays finite and is 0 below -87.68.
inline __m256 exp_fp32_vec8_fma(__m256 x) {
  x = _mm256_min_ps(x, _mm256_set1_ps(kExpUpper));
  x = _mm256_max_ps(x, _mm256_set1_ps(kExpLower));
  const __m256 n = _mm256_floor_ps(
      _mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(kLog2e)), _mm256_set1_ps(0.5f)));
  const __m256 r = _mm256_sub_ps(_mm256_sub_ps(x, _mm256_mul_ps(n, _mm256_set1_ps(kLn2High))),
                                 _mm256_mul_ps(n, _mm256_set1_ps(kLn2LowNegative)));
  __m256 q = _mm256_fmadd_ps(_mm256_set1_ps(kExpP0), r, _mm256_set1_ps(kExpP1));
  q = _mm256_fmadd_ps(q, r, _mm256_set1_ps(kExpP2));
  q = _mm256_fmadd_ps(q, r, _mm256_set1_ps(kExpP3));
  q = _mm256_fmadd_ps(q, r, _mm256_set1_ps(kExpP4));
  q = _mm256_fmadd_ps(q, r, _mm256_set1_ps(kExpP5));
  __m256 y = _mm256_fmadd_ps(q, _mm256_mul_ps(r, r), r);
  y = _mm256_add_ps(y, _mm256_set1_ps(1.0f));
  // The exponent bits in two 128-bit halves: this set has no 256-bit integer operations.
  const __m256i k = _mm256_cvttps_epi32(n);
  const __m128i bias = _mm_set1_epi32(127);
  const __m128i lo = _mm_slli_epi32(_mm_add_epi32(_mm256_castsi256_si128(k), bias), 23);
  const __m128i hi = _mm_slli_epi32(_mm_add_epi32(_mm256_extractf128_si256(k, 1), bias), 23);
  const __m256 scale =
      _mm256_castsi256_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1));
  return _mm256_mul_ps(y, scale);
}

// tanh from e = exp(z) alone; the guard keeps 1 / e finite where e is 0, so such lanes give -1.
inline __m256 tanhFromExp(__m256 e) {
  e = _mm256_add_ps(e, _mm256_set1_ps(kReciprocalGuard));
  const __m256 v = _mm256_div_ps(_mm256_set1_ps(1.0f), e);
  return _mm256_div_ps(_mm256_sub_ps(e, v), _mm256_add_ps(v, e));
}

inline void expFma(float *dst, const float *src, int64_t count, float scale, float shift) {
  if (count <= 0) return;
  const int64_t blocked = count / 8 * 8;
  const __m256 s = _mm256_set1_ps(scale), t = _mm256_set1_ps(shift);
  for (int64_t i = 0; i < blocked; i += 8)
    _mm256_storeu_ps(dst + i, exp_fp32_vec8_fma(_mm256_fmadd_ps(_mm256_loadu_ps(src + i), s, t)));
  expLibrary(dst, src, blocked, count, scale, shift);
}

inline void tanhFma(const float *src, int64_t count, float *dst) {
  if (count <= 0) return;
  const int64_t blocked = count / 8 * 8;
  int64_t i = 0;
  for (; i < blocked; i += 8)
    _mm256_storeu_ps(dst + i, tanhFromExp(exp_fp32_vec8_fma(_mm256_loadu_ps(src + i))));
  for (; i < count; ++i) dst[i] = static_cast<float>(tanh(static_cast<double>(src[i])));
}

inline void geluFma(const float *src, int64_t count, float *dst) {
  if (count <= 0) return;
  const int64_t blocked = count / 8 * 8;
  int64_t i = 0;
  for (; i < blocked; i += 8) {
    const __m256 x = _mm256_loadu_ps(src + i);
    const __m256 c = _mm256_mul_ps(_mm256_mul_ps(x, x), x);
    const __m256 u = _mm256_mul_ps(_mm256_fmadd_ps(c, _mm256_set1_ps(kGeluCubic), x),
                                   _mm256_set1_ps(kGeluScale));
    const __m256 t = tanhFromExp(exp_fp32_vec8_fma(u));
    _mm256_storeu_ps(dst + i,
                     _mm256_mul_ps(_mm256_mul_ps(_mm256_add_ps(t, _mm256_set1_ps(1.0f)), x),
                                   _mm256_set1_ps(0.5f)));
  }
  for (; i < count; ++i) dst[i] = geluLibrary(src[i]);
}

}  // namespace
}  // namespace yew::neuron::runtime::x86
#endif

// The entries' bodies per operation and set; each set defines only the rows the table gives it.
#define YNCR_EW_BODY_eltwise_add eltwiseAdd(dst, srcs, coeffs, *num_inputs, *count);
#define YNCR_EW_BODY_eltwise_max eltwiseMax(dst, srcs, *num_inputs, *count);
#define YNCR_EW_BODY_eltwise_prod eltwiseProd(dst, srcs, *num_inputs, *count);
#define YNCR_EW_BODY_prelu_channel_shared preluShared(src, *count, *slope, dst);
#define YNCR_EW_BODY_prelu_per_channel_nchw                 \
  static_assert(W == 4, "the per-channel PReLU is 4-lane"); \
  preluNchw(*n, *c, *h, *w, src, slopes, dst);
#define YNCR_EW_BODY_prelu_per_channel_nchw16               \
  static_assert(W == 4, "the per-channel PReLU is 4-lane"); \
  preluNchw16(*n, *c, *h, *w, src, slopes, dst);
#define YNCR_EW_BODY_exp_sse expLibrary(dst, src, 0, *count, *scale, *shift);
#define YNCR_EW_BODY_tanh_sse tanhPortable(src, *count, dst);
#define YNCR_EW_BODY_gelu_sse \
  for (int64_t i = 0; i < *count; ++i) dst[i] = geluLibrary(src[i]);
#define YNCR_EW_BODY_exp_avx_fma expFma(dst, src, *count, *scale, *shift);
#define YNCR_EW_BODY_tanh_avx_fma tanhFma(src, *count, dst);
#define YNCR_EW_BODY_gelu_avx_fma geluFma(src, *count, dst);
#define YNCR_EW_BODY_SET_eltwise_add(set) YNCR_EW_BODY_eltwise_add
#define YNCR_EW_BODY_SET_eltwise_max(set) YNCR_EW_BODY_eltwise_max
#define YNCR_EW_BODY_SET_eltwise_prod(set) YNCR_EW_BODY_eltwise_prod
#define YNCR_EW_BODY_SET_prelu_channel_shared(set) YNCR_EW_BODY_prelu_channel_shared
#define YNCR_EW_BODY_SET_prelu_per_channel_nchw(set) YNCR_EW_BODY_prelu_per_channel_nchw
#define YNCR_EW_BODY_SET_prelu_per_channel_nchw16(set) YNCR_EW_BODY_prelu_per_channel_nchw16
#define YNCR_EW_BODY_SET_exp(set) YNCR_EW_BODY_exp_##set
#define YNCR_EW_BODY_SET_tanh(set) YNCR_EW_BODY_tanh_##set
#define YNCR_EW_BODY_SET_gelu(set) YNCR_EW_BODY_gelu_##set

// The entries keep their C names; defined in this namespace, they reach the helpers above.
namespace yew::neuron::runtime::x86 {
#define YNCR_ELEMENTWISE(entry, operation, set) \
  PELORA_AT_##set(                              \
      extern "C" void entry YNCR_ELEMENTWISE_ARGS_##operation{YNCR_EW_BODY_SET_##operation(set)})
#include "yew/neuron/runtime/x86/generated/elementwise_kernels.inc"
#undef YNCR_ELEMENTWISE
}  // namespace yew::neuron::runtime::x86
