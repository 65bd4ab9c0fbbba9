// Dilation and erosion for the 256-bit level: 32-byte AVX2 vectors.
#include <immintrin.h>

#include "morph_impl.h"

namespace yew::cv::x86 {
namespace {

struct Avx2 {
  template <typename T>
  struct Vec;
};

template <>
struct Avx2::Vec<uint8_t> {
  using V = __m256i;
  static constexpr int kLanes = 32;
  static V load(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const V *>(p)); }
  static void store(uint8_t *p, V v) { _mm256_storeu_si256(reinterpret_cast<V *>(p), v); }
  static V set1(uint8_t v) { return _mm256_set1_epi8(static_cast<char>(v)); }
  template <bool Max>
  static V op(V a, V b) {
    return Max ? _mm256_max_epu8(a, b) : _mm256_min_epu8(a, b);
  }
};

template <>
struct Avx2::Vec<float> {
  using V = __m256;
  static constexpr int kLanes = 8;
  static V load(const float *p) { return _mm256_loadu_ps(p); }
  static void store(float *p, V v) { _mm256_storeu_ps(p, v); }
  static V set1(float v) { return _mm256_set1_ps(v); }
  // vmaxps/vminps return their second operand unless the first is strictly greater (smaller).
  template <bool Max>
  static V op(V a, V b) {
    return Max ? _mm256_max_ps(b, a) : _mm256_min_ps(b, a);
  }
};

}  // namespace

extern const MorphVariant kMorph_avx2 = morph_impl::makeVariant<Avx2>(kMorphRow_avx2);

}  // namespace yew::cv::x86
