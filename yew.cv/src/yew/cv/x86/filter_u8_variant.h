// The streamed 8-bit filter variant of the level this file is compiled for: the build generates one source per row of
// filter_u8_variants.inc ("simd/level_<set>.h", then this file), and the row whose flag is that
// level's defines its variant here (see yew.cv/CMakeLists.txt).
#ifndef YEW_CV_X86_FILTER_U8_VARIANT_H
#define YEW_CV_X86_FILTER_U8_VARIANT_H

#include "filter_u8_impl.h"

namespace yew::cv::x86 {

#define FILTER_U8_VARIANT(name, flag)                                                \
  YEW_CV_AT_FLAG(flag, extern const FilterU8Variant kFilterU8_##name =               \
                           makeFilterU8Variant<Lanes<yew::simd::level::Lanes>>(kFilterU8Row_##name);)
#include "filter_u8_variants.inc"
#undef FILTER_U8_VARIANT

}  // namespace yew::cv::x86

#endif
