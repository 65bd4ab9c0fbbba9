// Rotate and flip for baseline x86-64: 16-byte SSE2 vectors, reversal by word shuffles.
#include "geometry_impl.h"

namespace yew::cv::x86 {

const GeometryVariant kGeometry_portable =
    impl::makeVariant<impl::Lanes<yew::simd::Sse>>(kGeometryRow_portable);

}  // namespace yew::cv::x86
