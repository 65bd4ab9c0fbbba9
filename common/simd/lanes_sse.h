// 128-bit lane traits (SSE2, part of plain x86-64).
#ifndef PELORA_COMMON_SIMD_LANES_SSE_H
#define PELORA_COMMON_SIMD_LANES_SSE_H

#include <emmintrin.h>

#include "simd/lanes_scalar.h"

namespace yew::simd {

template <class E>
struct Sse;

template <>
struct Sse<float> {
  using T = float;
  using V = __m128;
  static constexpr size_t W = 4;
  static V load(const T *p) { return _mm_loadu_ps(p); }
  static void store(T *p, V v) { _mm_storeu_ps(p, v); }
  static V set1(T v) { return _mm_set1_ps(v); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V div(V a, V b) { return _mm_div_ps(a, b); }
  static V zeroWhereZero(V b, V v) { return _mm_andnot_ps(_mm_cmpeq_ps(b, _mm_setzero_ps()), v); }
  static V oneWhereGreater(V a, V b) { return _mm_and_ps(_mm_cmpgt_ps(a, b), _mm_set1_ps(1.0f)); }
  // Four rows of four floats in, four columns out (in place).
  static void transpose(V r[4]) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
  static V loadA(const T *p) { return _mm_load_ps(p); }
  static void storeA(T *p, V v) { _mm_store_ps(p, v); }
  static V zero() { return _mm_setzero_ps(); }
  static V loadPartial(const T *p, int count) {
    return _mm_setr_ps(p[0], count > 1 ? p[1] : 0.0f, count > 2 ? p[2] : 0.0f, 0.0f);
  }
  static void storePartial(T *p, V v, int count) {
    alignas(16) float t[4];
    _mm_store_ps(t, v);
    for (int i = 0; i < count; ++i) p[i] = t[i];
  }
};

template <>
struct Sse<double> {
  using T = double;
  using V = __m128d;
  static constexpr size_t W = 2;
  static V load(const T *p) { return _mm_loadu_pd(p); }
  static void store(T *p, V v) { _mm_storeu_pd(p, v); }
  static V set1(T v) { return _mm_set1_pd(v); }
  static V add(V a, V b) { return _mm_add_pd(a, b); }
  static V sub(V a, V b) { return _mm_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm_mul_pd(a, b); }
  static V div(V a, V b) { return _mm_div_pd(a, b); }
  static V zeroWhereZero(V b, V v) { return _mm_andnot_pd(_mm_cmpeq_pd(b, _mm_setzero_pd()), v); }
  static V oneWhereGreater(V a, V b) { return _mm_and_pd(_mm_cmpgt_pd(a, b), _mm_set1_pd(1.0)); }
};

}  // namespace yew::simd

#endif
