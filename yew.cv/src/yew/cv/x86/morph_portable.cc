// Dilation and erosion for baseline x86-64: 16-byte SSE2 vectors.
#include <emmintrin.h>

#include "morph_impl.h"

namespace yew::cv::x86 {
namespace {

struct Sse2 {
  template <typename T>
  struct Vec;
};

template <>
struct Sse2::Vec<uint8_t> {
  using V = __m128i;
  static constexpr int kLanes = 16;
  static V load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const V *>(p)); }
  static void store(uint8_t *p, V v) { _mm_storeu_si128(reinterpret_cast<V *>(p), v); }
  static V set1(uint8_t v) { return _mm_set1_epi8(static_cast<char>(v)); }
  template <bool Max>
  static V op(V a, V b) {
    return Max ? _mm_max_epu8(a, b) : _mm_min_epu8(a, b);
  }
};

template <>
struct Sse2::Vec<float> {
  using V = __m128;
  static constexpr int kLanes = 4;
  static V load(const float *p) { return _mm_loadu_ps(p); }
  static void store(float *p, V v) { _mm_storeu_ps(p, v); }
  static V set1(float v) { return _mm_set1_ps(v); }
  // maxps/minps return their second operand unless the first is strictly greater (smaller).
  template <bool Max>
  static V op(V a, V b) {
    return Max ? _mm_max_ps(b, a) : _mm_min_ps(b, a);
  }
};

}  // namespace

extern const MorphVariant kMorph_portable = morph_impl::makeVariant<Sse2>(kMorphRow_portable);

}  // namespace yew::cv::x86
