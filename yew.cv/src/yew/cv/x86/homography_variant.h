// The homography's reflection kernel of the level this file is compiled for: the build generates one source per row of
// homography_variants.inc ("simd/level_<set>.h", then this file), and the row whose flag is that
// level's defines its variant here (see yew.cv/CMakeLists.txt).
#ifndef YEW_CV_X86_HOMOGRAPHY_VARIANT_H
#define YEW_CV_X86_HOMOGRAPHY_VARIANT_H

#include "homography_impl.h"

namespace yew::cv::x86 {

#define HOMOGRAPHY_VARIANT(name, flag)                                       \
  YEW_CV_AT_FLAG(flag, extern const HomographyVariant kHomography_##name =   \
                           homography_impl::makeVariant<yew::simd::level::Lanes<float>>( \
                               kHomographyRow_##name);)
#include "homography_variants.inc"
#undef HOMOGRAPHY_VARIANT

}  // namespace yew::cv::x86

#endif
