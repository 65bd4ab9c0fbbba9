// The AVX variant of the float BGR/BGRA to HSV conversion: the portable template on 8-lane
// float traits (8 pixels a step, bit-identical), the rest of the row one pixel at a time.
#include "simd/lanes_avx.h"

#include "intensity_impl.h"

namespace yew::cv::x86 {

const IntensityVariant kIntensity_avx = {
    kIntensityRow_avx.name,
    kIntensityRow_avx.flag,
    {nullptr, nullptr, nullptr},
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    {nullptr, nullptr, nullptr},
    nullptr,
    {iimpl::bgrToHsvF32Rows<yew::simd::Avx<float>, 3>,
     iimpl::bgrToHsvF32Rows<yew::simd::Avx<float>, 4>},
    {},
    {},
};

}  // namespace yew::cv::x86
