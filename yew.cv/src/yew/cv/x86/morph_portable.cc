// Dilation and erosion for baseline x86-64: 16-byte SSE2 vectors.
#include "simd/lanes_sse.h"

#include "morph_impl.h"

namespace yew::cv::x86 {

extern const MorphVariant kMorph_portable =
    morph_impl::makeVariant<morph_impl::Lanes<yew::simd::Sse>>(kMorphRow_portable);

}  // namespace yew::cv::x86
