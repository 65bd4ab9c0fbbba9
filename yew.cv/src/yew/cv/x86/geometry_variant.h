// The rotate and flip variant of the level this file is compiled for: the build generates one source per row of
// geometry_variants.inc ("simd/level_<set>.h", then this file), and the row whose flag is that
// level's defines its variant here (see yew.cv/CMakeLists.txt).
#ifndef YEW_CV_X86_GEOMETRY_VARIANT_H
#define YEW_CV_X86_GEOMETRY_VARIANT_H

#include "geometry_impl.h"

namespace yew::cv::x86 {
namespace {

// 256-bit byte lanes need AVX2: below it the bytes move in 16-byte vectors.
#ifdef __AVX2__
using GeometryLanes = impl::Lanes<yew::simd::level::Lanes>;
#else
using GeometryLanes = impl::Lanes<yew::simd::Sse>;
#endif

}  // namespace

#define GEOMETRY_VARIANT(name, flag)                                    \
  YEW_CV_AT_FLAG(flag, extern const GeometryVariant kGeometry_##name = \
                           impl::makeVariant<GeometryLanes>(kGeometryRow_##name);)
#include "geometry_variants.inc"
#undef GEOMETRY_VARIANT

}  // namespace yew::cv::x86

#endif
