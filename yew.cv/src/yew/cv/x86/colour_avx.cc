// The YUV to RGB family for the AVX level: YU12 to the 3- and 4-channel orders in blocks of 8
// chroma pairs, the pixel equations on 4-lane 32-bit vectors.
#include "colour_simd.h"

namespace yew::cv::x86 {
namespace {

struct Avx128 {
  using Lanes = yew::simd::Sse<int32_t>;
  static constexpr bool covers(int layout, int cn) { return layout == kYu12; }
  // Blocks of 8 pairs while more than 8 remain; the last 1 to 8 pairs go by the equations.
  static int32_t vectorPairs(int32_t w) {
    const int32_t p = w / 2;
    return p > 0 ? 8 * ((p - 1) / 8) : 0;
  }
};

}  // namespace

const ColourVariant kColour_avx =
    cimpl::makeColourVariant<cimpl::VectorYuv<Avx128>::Kernel>(kColourRow_avx);

}  // namespace yew::cv::x86
