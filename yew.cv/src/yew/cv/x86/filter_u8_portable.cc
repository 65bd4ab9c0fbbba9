// The streamed 8-bit filter kernels for the baseline (SSE2, part of x86-64): 16 bytes or 8
// 16-bit lanes a vector.
#include "filter_u8_impl.h"

namespace yew::cv::x86 {

const FilterU8Variant kFilterU8_sse2 =
    makeFilterU8Variant<Lanes<yew::simd::Sse>>(kFilterU8Row_sse2);

}  // namespace yew::cv::x86
