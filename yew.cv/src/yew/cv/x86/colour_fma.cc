// The YUV to RGB family for the 256-bit level: NV12, NV21 and YU12 to RGB24 and BGR24 in blocks
// of 8 pixels, the pixel equations on 8-lane 32-bit vectors.
#include "colour_simd.h"

namespace yew::cv::x86 {
namespace {

struct Avx2 {
  static constexpr bool covers(int layout, int cn) { return cn == 3; }
  static int32_t vectorPairs(int32_t w) { return (w / 8) * 4; }
  static __m128i pack(__m256i x) {
    const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    return _mm_packus_epi16(w, w);
  }
  static void rgb8(__m128i y8, __m128i u8, __m128i v8, __m128i &r, __m128i &g, __m128i &b) {
    const __m256i y = _mm256_mullo_epi32(
        _mm256_max_epi32(_mm256_sub_epi32(_mm256_cvtepu8_epi32(y8), _mm256_set1_epi32(16)),
                         _mm256_setzero_si256()),
        _mm256_set1_epi32(cimpl::kYScale));
    const __m256i u = _mm256_sub_epi32(_mm256_cvtepu8_epi32(u8), _mm256_set1_epi32(128));
    const __m256i v = _mm256_sub_epi32(_mm256_cvtepu8_epi32(v8), _mm256_set1_epi32(128));
    const __m256i half = _mm256_set1_epi32(cimpl::kHalf);
    r = pack(_mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(y, _mm256_mullo_epi32(v, _mm256_set1_epi32(cimpl::kVr))),
                         half),
        20));
    g = pack(_mm256_srai_epi32(
        _mm256_add_epi32(
            _mm256_sub_epi32(
                _mm256_sub_epi32(y, _mm256_mullo_epi32(v, _mm256_set1_epi32(cimpl::kVg))),
                _mm256_mullo_epi32(u, _mm256_set1_epi32(cimpl::kUg))),
            half),
        20));
    b = pack(_mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(y, _mm256_mullo_epi32(u, _mm256_set1_epi32(cimpl::kUb))),
                         half),
        20));
  }
};

}  // namespace

const ColourVariant kColour_avx2 =
    cimpl::makeColourVariant<cimpl::VectorYuv<Avx2>::Kernel>(kColourRow_avx2);

}  // namespace yew::cv::x86
