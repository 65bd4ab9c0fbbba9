// 128-bit lane traits (SSE2, part of plain x86-64).
#ifndef PELORA_COMMON_SIMD_LANES_SSE_H
#define PELORA_COMMON_SIMD_LANES_SSE_H

#include <emmintrin.h>
#ifdef __SSSE3__
#include <tmmintrin.h>
#endif
#ifdef __SSE4_1__
#include <smmintrin.h>
#endif
#ifdef __F16C__
#include <immintrin.h>
#endif

#include "simd/lanes_scalar.h"

namespace yew::simd {
inline namespace YEW_SIMD_ISA {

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
  // a where a > b (a < b for min), else b: equal and unordered pairs give b.
  static V max(V a, V b) { return _mm_max_ps(a, b); }
  static V min(V a, V b) { return _mm_min_ps(a, b); }
  static V abs(V a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
  // x where a == b (a < b for selectLess; ordered), else y.
  static V selectEqual(V a, V b, V x, V y) { return select(_mm_cmpeq_ps(a, b), x, y); }
  static V selectLess(V a, V b, V x, V y) { return select(_mm_cmplt_ps(a, b), x, y); }
  static V select(V mask, V x, V y) {
    return _mm_or_ps(_mm_and_ps(mask, x), _mm_andnot_ps(mask, y));
  }
  // Four rows of four floats in, four columns out (in place).
  static void transpose(V r[4]) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
  // Four rows of four floats at p, p + stride, ... loaded transposed: r[i] lane j = row j lane i.
  static void loadTransposed(const T *p, int64_t stride, V r[4]) {
    for (int j = 0; j < 4; ++j) r[j] = _mm_loadu_ps(p + j * stride);
    transpose(r);
  }
  static V loadA(const T *p) { return _mm_load_ps(p); }
  static void storeA(T *p, V v) { _mm_store_ps(p, v); }
  static V zero() { return _mm_setzero_ps(); }
#ifdef __F16C__
  // Four half-precision values at p (8 bytes) widened, exactly; narrowed to four at p, to
  // nearest even.
  static V loadHalf(const uint16_t *p) {
    return _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
  }
  static void storeHalf(uint16_t *p, V v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
  }
#endif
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

// Bytes, unsigned.
template <>
struct Sse<uint8_t> {
  using T = uint8_t;
  using V = __m128i;
  static constexpr size_t W = 16;
  static V load(const T *p) { return _mm_loadu_si128(reinterpret_cast<const V *>(p)); }
  static void store(T *p, V v) { _mm_storeu_si128(reinterpret_cast<V *>(p), v); }
  static V set1(T v) { return _mm_set1_epi8(static_cast<char>(v)); }
  static V max(V a, V b) { return _mm_max_epu8(a, b); }
  static V min(V a, V b) { return _mm_min_epu8(a, b); }
  // The lanes in reverse order (one byte shuffle where SSSE3 is there, else word shuffles).
  static V reverse(V v) {
#ifdef __SSSE3__
    return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
#else
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)),
                            _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
#endif
  }
  // Whether shuffle (lane i of the result: lane idx[i] of v, 0 where idx[i] has its top bit)
  // exists: it needs SSSE3.
#ifdef __SSSE3__
  static constexpr bool kShuffle = true;
  static V shuffle(V v, V idx) { return _mm_shuffle_epi8(v, idx); }
#else
  static constexpr bool kShuffle = false;
#endif
};

// 16-bit words; mullo and madd read them as signed.
template <>
struct Sse<uint16_t> {
  using T = uint16_t;
  using V = __m128i;
  static constexpr size_t W = 8;
  static V load(const T *p) { return _mm_loadu_si128(reinterpret_cast<const V *>(p)); }
  static void store(T *p, V v) { _mm_storeu_si128(reinterpret_cast<V *>(p), v); }
  static V set1(T v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
  static V add(V a, V b) { return _mm_add_epi16(a, b); }
  static V mullo(V a, V b) { return _mm_mullo_epi16(a, b); }
  static V bitXor(V a, V b) { return _mm_xor_si128(a, b); }
  static V bitAnd(V a, V b) { return _mm_and_si128(a, b); }
  // Logical shift right by n (0..16) bits.
  static V shiftRight(V a, int32_t n) { return _mm_srl_epi16(a, _mm_cvtsi32_si128(n)); }
  // W bytes at p as words.
  static V widen(const uint8_t *p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const V *>(p)), _mm_setzero_si128());
  }
  // Words of a and b alternating, from the low (high) half of each.
  static V interleaveLow(V a, V b) { return _mm_unpacklo_epi16(a, b); }
  static V interleaveHigh(V a, V b) { return _mm_unpackhi_epi16(a, b); }
  // 32-bit lanes: a[2i] b[2i] + a[2i+1] b[2i+1], signed.
  static V madd(V a, V b) { return _mm_madd_epi16(a, b); }
  // W words saturated to bytes at p.
  static void storeNarrow(uint8_t *p, V v) {
    _mm_storel_epi64(reinterpret_cast<V *>(p), _mm_packus_epi16(v, v));
  }
};

// 32-bit signed integers.
template <>
struct Sse<int32_t> {
  using T = int32_t;
  using V = __m128i;
  static constexpr size_t W = 4;
  static V set1(T v) { return _mm_set1_epi32(v); }
  static V add(V a, V b) { return _mm_add_epi32(a, b); }
  static __m128 toFloat(V v) { return _mm_cvtepi32_ps(v); }
  // Rounded as the rounding mode says (to nearest even by default).
  static V fromFloat(__m128 v) { return _mm_cvtps_epi32(v); }
  // The lanes of lo, then hi, as 16-bit words with signed saturation.
  static V narrow16(V lo, V hi) { return _mm_packs_epi32(lo, hi); }
  static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
  // Arithmetic shift right by n bits.
  static V shiftRightArith(V a, int n) { return _mm_srai_epi32(a, n); }
#ifdef __SSE4_1__
  static V mullo(V a, V b) { return _mm_mullo_epi32(a, b); }
  static V max(V a, V b) { return _mm_max_epi32(a, b); }
  // The low W bytes of b, unsigned, as lanes.
  static V widen(__m128i b) { return _mm_cvtepu8_epi32(b); }
  // The lanes of lo, then hi, saturated to bytes in the low 8 bytes (repeated in the high 8).
  static __m128i narrowU8(V lo, V hi) {
    const __m128i w = _mm_packus_epi32(lo, hi);
    return _mm_packus_epi16(w, w);
  }
#endif
};

// 32-bit words, moved as bits.
template <>
struct Sse<uint32_t> {
  using T = uint32_t;
  using V = __m128i;
  static constexpr size_t W = 4;
  static V load(const T *p) { return _mm_loadu_si128(reinterpret_cast<const V *>(p)); }
  static void store(T *p, V v) { _mm_storeu_si128(reinterpret_cast<V *>(p), v); }
  static V reverse(V v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3)); }
};

}  // namespace YEW_SIMD_ISA
}  // namespace yew::simd

#endif
