// Rotate and flip for the 256-bit level: 32-byte AVX2 vectors for reversals and row moves.
#include "simd/lanes_avx.h"

#include "geometry_impl.h"

namespace yew::cv::x86 {

const GeometryVariant kGeometry_avx2 =
    impl::makeVariant<impl::Lanes<yew::simd::Avx>>(kGeometryRow_avx2);

}  // namespace yew::cv::x86
