// The streamed 8-bit filter kernels for the baseline (SSE2, part of x86-64): 16 bytes or 8
// 16-bit lanes a vector.
#include <emmintrin.h>

#include "filter_u8_impl.h"

namespace yew::cv::x86 {
namespace {

struct Sse2 {
  using I = __m128i;
  static constexpr size_t kBytes = 16, kWords = 8;
  static I loadBytes(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const I *>(p)); }
  static void storeBytes(uint8_t *p, I v) { _mm_storeu_si128(reinterpret_cast<I *>(p), v); }
  static I minU8(I a, I b) { return _mm_min_epu8(a, b); }
  static I maxU8(I a, I b) { return _mm_max_epu8(a, b); }
  // kWords bytes widened to 16-bit lanes.
  static I widen(const uint8_t *p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const I *>(p)), _mm_setzero_si128());
  }
  static I loadWords(const uint16_t *p) { return _mm_loadu_si128(reinterpret_cast<const I *>(p)); }
  static void storeWords(uint16_t *p, I v) { _mm_storeu_si128(reinterpret_cast<I *>(p), v); }
  static I set16(int16_t v) { return _mm_set1_epi16(v); }
  static I set32(int32_t v) { return _mm_set1_epi32(v); }
  static I add16(I a, I b) { return _mm_add_epi16(a, b); }
  static I mullo16(I a, I b) { return _mm_mullo_epi16(a, b); }
  static I xor_(I a, I b) { return _mm_xor_si128(a, b); }
  static I and_(I a, I b) { return _mm_and_si128(a, b); }
  static I srl16(I a, int32_t n) { return _mm_srl_epi16(a, _mm_cvtsi32_si128(n)); }
  static I add32(I a, I b) { return _mm_add_epi32(a, b); }
  static I madd(I a, I b) { return _mm_madd_epi16(a, b); }
  static I unpacklo16(I a, I b) { return _mm_unpacklo_epi16(a, b); }
  static I unpackhi16(I a, I b) { return _mm_unpackhi_epi16(a, b); }
  // 32-bit sums (exact in float) scaled, rounded to nearest even, narrowed to 16-bit lanes.
  static I roundSums(I lo, I hi, float scale) {
    const __m128 s = _mm_set1_ps(scale);
    lo = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(lo), s));
    hi = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(hi), s));
    return _mm_packs_epi32(lo, hi);
  }
  // kWords 16-bit lanes saturated to bytes.
  static void storeNarrow(uint8_t *p, I v) {
    _mm_storel_epi64(reinterpret_cast<I *>(p), _mm_packus_epi16(v, v));
  }
};

}  // namespace

const FilterU8Variant kFilterU8_sse2 = makeFilterU8Variant<Sse2>(kFilterU8Row_sse2);

}  // namespace yew::cv::x86
