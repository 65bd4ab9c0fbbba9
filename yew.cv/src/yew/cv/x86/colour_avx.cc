// The YUV to RGB family for the AVX level: YU12 to the 3- and 4-channel orders in blocks of 8
// chroma pairs, the pixel equations on 4-lane 32-bit vectors.
#include "colour_simd.h"

namespace yew::cv::x86 {
namespace {

struct Avx128 {
  static constexpr bool covers(int layout, int cn) { return layout == kYu12; }
  // Blocks of 8 pairs while more than 8 remain; the last 1 to 8 pairs go by the equations.
  static int32_t vectorPairs(int32_t w) {
    const int32_t p = w / 2;
    return p > 0 ? 8 * ((p - 1) / 8) : 0;
  }
  static __m128i lanes(__m128i y, __m128i u, __m128i v, int part, __m128i &g, __m128i &b) {
    const __m128i yl = _mm_mullo_epi32(
        _mm_max_epi32(_mm_sub_epi32(_mm_cvtepu8_epi32(y), _mm_set1_epi32(16)),
                      _mm_setzero_si128()),
        _mm_set1_epi32(cimpl::kYScale));
    const __m128i ul = _mm_sub_epi32(_mm_cvtepu8_epi32(u), _mm_set1_epi32(128));
    const __m128i vl = _mm_sub_epi32(_mm_cvtepu8_epi32(v), _mm_set1_epi32(128));
    const __m128i half = _mm_set1_epi32(cimpl::kHalf);
    g = _mm_srai_epi32(
        _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(yl, _mm_mullo_epi32(vl, _mm_set1_epi32(cimpl::kVg))),
                                    _mm_mullo_epi32(ul, _mm_set1_epi32(cimpl::kUg))),
                      half),
        20);
    b = _mm_srai_epi32(
        _mm_add_epi32(_mm_add_epi32(yl, _mm_mullo_epi32(ul, _mm_set1_epi32(cimpl::kUb))), half),
        20);
    return _mm_srai_epi32(
        _mm_add_epi32(_mm_add_epi32(yl, _mm_mullo_epi32(vl, _mm_set1_epi32(cimpl::kVr))), half),
        20);
  }
  static __m128i pack(__m128i lo, __m128i hi) {
    const __m128i w = _mm_packus_epi32(lo, hi);
    return _mm_packus_epi16(w, w);
  }
  static void rgb8(__m128i y8, __m128i u8, __m128i v8, __m128i &r, __m128i &g, __m128i &b) {
    __m128i g0, b0, g1, b1;
    const __m128i r0 = lanes(y8, u8, v8, 0, g0, b0);
    const __m128i r1 = lanes(_mm_srli_si128(y8, 4), _mm_srli_si128(u8, 4), _mm_srli_si128(v8, 4),
                             1, g1, b1);
    r = pack(r0, r1);
    g = pack(g0, g1);
    b = pack(b0, b1);
  }
};

}  // namespace

const ColourVariant kColour_avx =
    cimpl::makeColourVariant<cimpl::VectorYuv<Avx128>::Kernel>(kColourRow_avx);

}  // namespace yew::cv::x86
