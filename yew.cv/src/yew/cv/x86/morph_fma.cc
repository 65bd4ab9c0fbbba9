// Dilation and erosion for the 256-bit level: 32-byte AVX2 vectors.
#include "simd/lanes_avx.h"

#include "morph_impl.h"

namespace yew::cv::x86 {

extern const MorphVariant kMorph_avx2 =
    morph_impl::makeVariant<morph_impl::Lanes<yew::simd::Avx>>(kMorphRow_avx2);

}  // namespace yew::cv::x86
