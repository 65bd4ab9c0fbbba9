// The 8-lane exponential and logarithm, written once over a multiply-add policy (Fused for the
// FMA level, ProductThenSum for AVX); math_kernels.inc lists the members. Include only from
// files compiled for AVX or FMA. The bodies use AVX float instructions and 128-bit integer
// halves only, so the AVX member runs on processors without AVX2.
#ifndef PELORA_DORN_X86_OPERATORS_MATH_KERNELS_H
#define PELORA_DORN_X86_OPERATORS_MATH_KERNELS_H

#include <stddef.h>

#include "math_ops.h"
#include "simd/lanes_avx.h"
#include "yew_x86_elementwise.h"

namespace yew_x86 {

namespace math {

using K = Avx<float>;
using V = __m256;

// c - a x b under the policy.
template <class P>
V nmadd(V a, V b, V c);
template <>
inline V nmadd<ProductThenSum>(V a, V b, V c) {
  return K::sub(c, K::mul(a, b));
}
#ifdef __FMA__
template <>
inline V nmadd<Fused>(V a, V b, V c) {
  return _mm256_fnmadd_ps(a, b, c);
}
#endif

template <class P>
V madd(V a, V b, V c) {
  return P::template madd<K>(a, b, c);
}

inline V bits(int v) { return _mm256_castsi256_ps(_mm256_set1_epi32(v)); }

// 2^n for integral n in [-127, 128]: (n + 127) x 2^23 is exact in float (8 significant bits
// at most, under either policy) and converts to the integer whose bits put n + 127 in the
// exponent field. Two float instructions where the 128-bit integer halves took seven.
template <class P>
V pow2n(V n) {
  const V field = madd<P>(n, K::set1(8388608.0f), K::set1(1065353216.0f));
  return _mm256_castsi256_ps(_mm256_cvtps_epi32(field));
}

// The biased exponent field of positive x minus 127, as floats, in 128-bit halves.
inline V exponentOf(V x) {
  const __m256i xi = _mm256_castps_si256(x);
  const __m128i bias = _mm_set1_epi32(127);
  const __m128i lo = _mm_sub_epi32(_mm_srli_epi32(_mm256_castsi256_si128(xi), 23), bias);
  const __m128i hi = _mm_sub_epi32(_mm_srli_epi32(_mm256_extractf128_si256(xi, 1), 23), bias);
  return _mm256_cvtepi32_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1));
}

template <class P>
V exp8(V x) {
  // Clamp with x second, so a NaN lane stays NaN through every step.
  x = _mm256_min_ps(K::set1(88.3762626647949f), x);
  x = _mm256_max_ps(K::set1(-88.3762626647949f), x);
  const V fx = madd<P>(x, K::set1(1.44269504f), K::set1(0.5f));
  // A true floor never exceeds fx, so the "less 1 where above fx" step would subtract 0.
  const V n = _mm256_round_ps(fx, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  V r = nmadd<P>(n, K::set1(0.693359375f), x);
  r = nmadd<P>(n, K::set1(-2.12194440e-4f), r);
  V p = K::set1(1.9875691500e-4f);
  p = madd<P>(p, r, K::set1(1.3981999507e-3f));
  p = madd<P>(p, r, K::set1(8.3334519073e-3f));
  p = madd<P>(p, r, K::set1(4.1665795894e-2f));
  p = madd<P>(p, r, K::set1(1.6666665459e-1f));
  p = madd<P>(p, r, K::set1(0.5f));
  const V r2 = K::mul(r, r);
  V y = madd<P>(p, r2, r);
  y = K::add(y, K::set1(1.0f));
  return K::mul(y, pow2n<P>(n));
}

template <class P>
V log8(V x) {
  const V zero = _mm256_setzero_ps();
  // x <= 0, and NaN lanes, end as all bits one.
  const V invalid = _mm256_cmp_ps(x, zero, _CMP_NGT_UQ);
  // +inf would otherwise come out as 88.75.
  const V infinite = _mm256_cmp_ps(x, K::set1(__builtin_inff()), _CMP_EQ_OQ);
  x = _mm256_max_ps(x, bits(0x00800000));
  V e = K::add(exponentOf(x), K::set1(1.0f));
  const V m = _mm256_or_ps(_mm256_and_ps(x, bits(static_cast<int>(0x807FFFFFu))),
                           K::set1(0.5f));
  const V small = _mm256_cmp_ps(m, K::set1(0.707106781186547524f), _CMP_LT_OQ);
  e = K::sub(e, _mm256_and_ps(small, K::set1(1.0f)));
  V z = K::sub(m, K::set1(1.0f));
  z = K::add(z, _mm256_and_ps(small, m));
  V p = K::set1(7.0376836292e-2f);
  p = madd<P>(p, z, K::set1(-1.1514610310e-1f));
  p = madd<P>(p, z, K::set1(1.1676998740e-1f));
  p = madd<P>(p, z, K::set1(-1.2420140846e-1f));
  p = madd<P>(p, z, K::set1(1.4249322787e-1f));
  p = madd<P>(p, z, K::set1(-1.6668057665e-1f));
  p = madd<P>(p, z, K::set1(2.0000714765e-1f));
  p = madd<P>(p, z, K::set1(-2.4999993993e-1f));
  p = madd<P>(p, z, K::set1(3.3333331174e-1f));
  const V z2 = K::mul(z, z);
  V y = K::mul(K::mul(p, z), z2);
  y = madd<P>(e, K::set1(-2.12194440e-4f), y);
  y = nmadd<P>(K::set1(0.5f), z2, y);
  V res = K::add(y, z);
  res = K::add(res, K::mul(e, K::set1(0.693359375f)));
  res = _mm256_blendv_ps(res, K::set1(__builtin_inff()), infinite);
  return _mm256_or_ps(res, invalid);
}

template <class P>
struct MathBodies {
  static void exp(size_t n, const float *in, float *out) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) K::store(out + i, exp8<P>(K::load(in + i)));
    for (; i < n; ++i) out[i] = yew_x86_expf_approx(in[i]);
  }
  static void log(size_t n, const float *in, float *out) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) K::store(out + i, log8<P>(K::load(in + i)));
    for (; i < n; ++i) out[i] = yew_x86_logf_approx(in[i]);
  }
};

}  // namespace math

}  // namespace yew_x86

#endif
