// The float Gaussian variant of the level this file is compiled for: the build generates one source per row of
// gaussian_f32_variants.inc ("simd/level_<set>.h", then this file), and the row whose flag is that
// level's defines its variant here (see yew.cv/CMakeLists.txt).
#ifndef YEW_CV_X86_GAUSSIAN_F32_VARIANT_H
#define YEW_CV_X86_GAUSSIAN_F32_VARIANT_H

#include "gaussian_f32_impl.h"

namespace yew::cv::x86 {

#define GAUSSIAN_F32_VARIANT(name, flag)                                   \
  YEW_CV_AT_FLAG(flag, extern const GaussianF32Variant kGaussianF32_##name = \
                           makeGaussianF32Variant(kGaussianF32Row_##name);)
#include "gaussian_f32_variants.inc"
#undef GAUSSIAN_F32_VARIANT

}  // namespace yew::cv::x86

#endif
