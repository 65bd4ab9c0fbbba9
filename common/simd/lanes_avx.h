// 256-bit lane traits. Include only from files compiled for AVX (or for FMA, which adds fmadd).
#ifndef PELORA_COMMON_SIMD_LANES_AVX_H
#define PELORA_COMMON_SIMD_LANES_AVX_H

#include <immintrin.h>

#include "simd/lanes_scalar.h"

namespace yew::simd {
inline namespace YEW_SIMD_ISA {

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
  // a where a > b (a < b for min), else b: equal and unordered pairs give b.
  static V max(V a, V b) { return _mm256_max_ps(a, b); }
  static V min(V a, V b) { return _mm256_min_ps(a, b); }
  static V abs(V a) { return _mm256_and_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))); }
  // x where a == b (a < b for selectLess; ordered), else y.
  static V selectEqual(V a, V b, V x, V y) {
    return _mm256_blendv_ps(y, x, _mm256_cmp_ps(a, b, _CMP_EQ_OQ));
  }
  static V selectLess(V a, V b, V x, V y) {
    return _mm256_blendv_ps(y, x, _mm256_cmp_ps(a, b, _CMP_LT_OQ));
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
  // Eight rows of eight floats at p, p + stride, ... loaded transposed: r[i] lane j = row j
  // lane i. The 128-bit halves are loaded where they end up, so no shuffle crosses the halves:
  // 16 shuffles in place of transpose's 24.
  static void loadTransposed(const T *p, int64_t stride, V r[8]) {
    __m256 h[8];
#pragma GCC unroll 16
    for (int j = 0; j < 4; ++j)
#pragma GCC unroll 16
      for (int c = 0; c < 2; ++c)
        h[4 * c + j] =
            _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + j * stride + 4 * c)),
                                 _mm_loadu_ps(p + (j + 4) * stride + 4 * c), 1);
#pragma GCC unroll 16
    for (int c = 0; c < 2; ++c) {
      const __m256 *q = h + 4 * c;
      const __m256 lo01 = _mm256_unpacklo_ps(q[0], q[1]), hi01 = _mm256_unpackhi_ps(q[0], q[1]);
      const __m256 lo23 = _mm256_unpacklo_ps(q[2], q[3]), hi23 = _mm256_unpackhi_ps(q[2], q[3]);
      r[4 * c + 0] = _mm256_shuffle_ps(lo01, lo23, 0x44);
      r[4 * c + 1] = _mm256_shuffle_ps(lo01, lo23, 0xEE);
      r[4 * c + 2] = _mm256_shuffle_ps(hi01, hi23, 0x44);
      r[4 * c + 3] = _mm256_shuffle_ps(hi01, hi23, 0xEE);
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

#ifdef __AVX2__
// Bytes, unsigned (256-bit integer instructions: files compiled for AVX2 or FMA).
template <>
struct Avx<uint8_t> {
  using T = uint8_t;
  using V = __m256i;
  static constexpr size_t W = 32;
  static V load(const T *p) { return _mm256_loadu_si256(reinterpret_cast<const V *>(p)); }
  static void store(T *p, V v) { _mm256_storeu_si256(reinterpret_cast<V *>(p), v); }
  static V set1(T v) { return _mm256_set1_epi8(static_cast<char>(v)); }
  static V max(V a, V b) { return _mm256_max_epu8(a, b); }
  static V min(V a, V b) { return _mm256_min_epu8(a, b); }
  // The lanes in reverse order: within each half, then the halves exchanged.
  static V reverse(V v) {
    const V in_half = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15,
                                       14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, in_half), _MM_SHUFFLE(1, 0, 3, 2));
  }
};

// 16-bit words; mullo and madd read them as signed. The interleaves and narrow16 work within
// each 128-bit half, as the instructions do.
template <>
struct Avx<uint16_t> {
  using T = uint16_t;
  using V = __m256i;
  static constexpr size_t W = 16;
  static V load(const T *p) { return _mm256_loadu_si256(reinterpret_cast<const V *>(p)); }
  static void store(T *p, V v) { _mm256_storeu_si256(reinterpret_cast<V *>(p), v); }
  static V set1(T v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
  static V add(V a, V b) { return _mm256_add_epi16(a, b); }
  static V mullo(V a, V b) { return _mm256_mullo_epi16(a, b); }
  static V bitXor(V a, V b) { return _mm256_xor_si256(a, b); }
  static V bitAnd(V a, V b) { return _mm256_and_si256(a, b); }
  static V shiftRight(V a, int32_t n) { return _mm256_srl_epi16(a, _mm_cvtsi32_si128(n)); }
  static V widen(const uint8_t *p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
  }
  static V interleaveLow(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
  static V interleaveHigh(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
  static V madd(V a, V b) { return _mm256_madd_epi16(a, b); }
  static void storeNarrow(uint8_t *p, V v) {
    const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), b);
  }
};

template <>
struct Avx<int32_t> {
  using T = int32_t;
  using V = __m256i;
  static constexpr size_t W = 8;
  static V set1(T v) { return _mm256_set1_epi32(v); }
  static V add(V a, V b) { return _mm256_add_epi32(a, b); }
  static __m256 toFloat(V v) { return _mm256_cvtepi32_ps(v); }
  static V fromFloat(__m256 v) { return _mm256_cvtps_epi32(v); }
  static V narrow16(V lo, V hi) { return _mm256_packs_epi32(lo, hi); }
  static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
  static V shiftRightArith(V a, int n) { return _mm256_srai_epi32(a, n); }
  static V mullo(V a, V b) { return _mm256_mullo_epi32(a, b); }
  static V max(V a, V b) { return _mm256_max_epi32(a, b); }
  // The low W bytes of b, unsigned, as lanes.
  static V widen(__m128i b) { return _mm256_cvtepu8_epi32(b); }
  // The lanes saturated to bytes in the low 8 bytes (repeated in the high 8).
  static __m128i narrowU8(V v) {
    const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_packus_epi16(w, w);
  }
};

// 32-bit words, moved as bits.
template <>
struct Avx<uint32_t> {
  using T = uint32_t;
  using V = __m256i;
  static constexpr size_t W = 8;
  static V load(const T *p) { return _mm256_loadu_si256(reinterpret_cast<const V *>(p)); }
  static void store(T *p, V v) { _mm256_storeu_si256(reinterpret_cast<V *>(p), v); }
  static V reverse(V v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  }
};
#endif

}  // namespace YEW_SIMD_ISA
}  // namespace yew::simd

#endif
