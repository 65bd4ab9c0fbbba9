// The dilation and erosion variant of the level this file is compiled for: the build generates one source per row of
// morph_variants.inc ("simd/level_<set>.h", then this file), and the row whose flag is that
// level's defines its variant here (see yew.cv/CMakeLists.txt).
#ifndef YEW_CV_X86_MORPH_VARIANT_H
#define YEW_CV_X86_MORPH_VARIANT_H

#include "morph_impl.h"

namespace yew::cv::x86 {

#define MORPH_VARIANT(name, flag)                                                  \
  YEW_CV_AT_FLAG(flag, extern const MorphVariant kMorph_##name =                   \
                           morph_impl::makeVariant<morph_impl::Lanes<yew::simd::level::Lanes>>( \
                               kMorphRow_##name);)
#include "morph_variants.inc"
#undef MORPH_VARIANT

}  // namespace yew::cv::x86

#endif
