// The YUV to RGB family for the 256-bit level: NV12, NV21 and YU12 to RGB24 and BGR24 in blocks
// of 8 pixels, the pixel equations on 8-lane 32-bit vectors.
#include "simd/lanes_avx.h"

#include "colour_simd.h"

namespace yew::cv::x86 {
namespace {

struct Avx2 {
  using Lanes = yew::simd::Avx<int32_t>;
  static constexpr bool covers(int layout, int cn) { return cn == 3; }
  static int32_t vectorPairs(int32_t w) { return (w / 8) * 4; }
};

}  // namespace

const ColourVariant kColour_avx2 =
    cimpl::makeColourVariant<cimpl::VectorYuv<Avx2>::Kernel>(kColourRow_avx2);

}  // namespace yew::cv::x86
