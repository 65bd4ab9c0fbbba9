// Rotate and flip for the AVX level: 16-byte vectors, reversal by one byte shuffle.
#include "geometry_impl.h"

namespace yew::cv::x86 {

const GeometryVariant kGeometry_avx =
    impl::makeVariant<impl::Lanes<yew::simd::Sse>>(kGeometryRow_avx);

}  // namespace yew::cv::x86
