// 256-bit lane traits. Include only from files compiled for AVX (or for FMA, which adds fmadd).
#ifndef PELORA_COMMON_SIMD_LANES_AVX_H
#define PELORA_COMMON_SIMD_LANES_AVX_H

#include <immintrin.h>

#include "simd/lanes_scalar.h"

namespace yew::simd {

template <class E>
struct Avx;

template <>
struct Avx<float> {
  using T = float;
  using V = __m256;
  static constexpr size_t W = 8;
  static V load(const T *p) { return _mm256_loadu_ps(p); }
  static void store(T *p, V v) { _mm256_storeu_ps(p, v); }
  static V set1(T v) { return _mm256_set1_ps(v); }
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static V div(V a, V b) { return _mm256_div_ps(a, b); }
  static V zeroWhereZero(V b, V v) {
    return _mm256_andnot_ps(_mm256_cmp_ps(b, _mm256_setzero_ps(), _CMP_EQ_OQ), v);
  }
  static V oneWhereGreater(V a, V b) {
    return _mm256_and_ps(_mm256_cmp_ps(a, b, _CMP_GT_OQ), _mm256_set1_ps(1.0f));
  }
#ifdef __FMA__
  static V fmadd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
#endif
  static V loadA(const T *p) { return _mm256_load_ps(p); }
  static void storeA(T *p, V v) { _mm256_store_ps(p, v); }
  static V zero() { return _mm256_setzero_ps(); }
  // Masked lanes are not read or written.
  static __m256i mask(int count) {
    static const int32_t kLanes[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(kLanes + 8 - count));
  }
  static V loadPartial(const T *p, int count) { return _mm256_maskload_ps(p, mask(count)); }
  static void storePartial(T *p, V v, int count) { _mm256_maskstore_ps(p, mask(count), v); }
  // Eight rows of eight floats in, eight columns out (in place): r[j] lane i = r[i] lane j.
  static void transpose(V r[8]) {
    __m256 t[8], s[8];
#pragma GCC unroll 16
    for (int i = 0; i < 4; ++i) {
      t[2 * i] = _mm256_unpacklo_ps(r[2 * i], r[2 * i + 1]);
      t[2 * i + 1] = _mm256_unpackhi_ps(r[2 * i], r[2 * i + 1]);
    }
#pragma GCC unroll 16
    for (int h = 0; h < 2; ++h) {
      const int b = 4 * h;
      s[b + 0] = _mm256_shuffle_ps(t[b + 0], t[b + 2], 0x44);
      s[b + 1] = _mm256_shuffle_ps(t[b + 0], t[b + 2], 0xEE);
      s[b + 2] = _mm256_shuffle_ps(t[b + 1], t[b + 3], 0x44);
      s[b + 3] = _mm256_shuffle_ps(t[b + 1], t[b + 3], 0xEE);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 4; ++i) {
      r[i] = _mm256_permute2f128_ps(s[i], s[i + 4], 0x20);
      r[i + 4] = _mm256_permute2f128_ps(s[i], s[i + 4], 0x31);
    }
  }
};

template <>
struct Avx<double> {
  using T = double;
  using V = __m256d;
  static constexpr size_t W = 4;
  static V load(const T *p) { return _mm256_loadu_pd(p); }
  static void store(T *p, V v) { _mm256_storeu_pd(p, v); }
  static V set1(T v) { return _mm256_set1_pd(v); }
  static V add(V a, V b) { return _mm256_add_pd(a, b); }
  static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  static V div(V a, V b) { return _mm256_div_pd(a, b); }
  static V zeroWhereZero(V b, V v) {
    return _mm256_andnot_pd(_mm256_cmp_pd(b, _mm256_setzero_pd(), _CMP_EQ_OQ), v);
  }
  static V oneWhereGreater(V a, V b) {
    return _mm256_and_pd(_mm256_cmp_pd(a, b, _CMP_GT_OQ), _mm256_set1_pd(1.0));
  }
#ifdef __FMA__
  static V fmadd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
#endif
};

}  // namespace yew::simd

#endif
