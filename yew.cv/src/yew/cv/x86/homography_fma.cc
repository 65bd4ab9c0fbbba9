// The homography's reflection kernel for the 256-bit level: eight columns per AVX vector.
#include "simd/lanes_avx.h"

#include "homography_impl.h"
#include "yew/cv/x86/homography.h"

namespace yew::cv::x86 {

const HomographyVariant kHomography_fma = {
    kHomographyRow_fma.name, kHomographyRow_fma.flag,
    homography_impl::reflectRowMajorColumns<yew::simd::Avx<float>>};

}  // namespace yew::cv::x86
