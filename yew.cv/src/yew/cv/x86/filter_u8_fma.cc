// The streamed 8-bit filter kernels for the 256-bit level (this file alone is compiled for it):
// 32 bytes or 16 16-bit lanes a vector. The lane-wise unpacks and packs of the column sums
// undo each other, so the 16-bit lanes keep the elements' order.
#include <immintrin.h>

#include "filter_u8_impl.h"

namespace yew::cv::x86 {
namespace {

struct Avx2 {
  using I = __m256i;
  static constexpr size_t kBytes = 32, kWords = 16;
  static I loadBytes(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const I *>(p)); }
  static void storeBytes(uint8_t *p, I v) { _mm256_storeu_si256(reinterpret_cast<I *>(p), v); }
  static I minU8(I a, I b) { return _mm256_min_epu8(a, b); }
  static I maxU8(I a, I b) { return _mm256_max_epu8(a, b); }
  // kWords bytes widened to 16-bit lanes.
  static I widen(const uint8_t *p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
  }
  static I loadWords(const uint16_t *p) { return _mm256_loadu_si256(reinterpret_cast<const I *>(p)); }
  static void storeWords(uint16_t *p, I v) { _mm256_storeu_si256(reinterpret_cast<I *>(p), v); }
  static I set16(int16_t v) { return _mm256_set1_epi16(v); }
  static I set32(int32_t v) { return _mm256_set1_epi32(v); }
  static I add16(I a, I b) { return _mm256_add_epi16(a, b); }
  static I mullo16(I a, I b) { return _mm256_mullo_epi16(a, b); }
  static I xor_(I a, I b) { return _mm256_xor_si256(a, b); }
  static I and_(I a, I b) { return _mm256_and_si256(a, b); }
  static I srl16(I a, int32_t n) { return _mm256_srl_epi16(a, _mm_cvtsi32_si128(n)); }
  static I add32(I a, I b) { return _mm256_add_epi32(a, b); }
  static I madd(I a, I b) { return _mm256_madd_epi16(a, b); }
  static I unpacklo16(I a, I b) { return _mm256_unpacklo_epi16(a, b); }
  static I unpackhi16(I a, I b) { return _mm256_unpackhi_epi16(a, b); }
  static I roundSums(I lo, I hi, float scale) {
    const __m256 s = _mm256_set1_ps(scale);
    lo = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(lo), s));
    hi = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(hi), s));
    return _mm256_packs_epi32(lo, hi);
  }
  static void storeNarrow(uint8_t *p, I v) {
    const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), b);
  }
};

}  // namespace

const FilterU8Variant kFilterU8_avx2 = makeFilterU8Variant<Avx2>(kFilterU8Row_avx2);

}  // namespace yew::cv::x86
