// The streamed 8-bit filter kernels for the 256-bit level (this file alone is compiled for it):
// 32 bytes or 16 16-bit lanes a vector. The lane-wise unpacks and packs of the column sums
// undo each other, so the 16-bit lanes keep the elements' order.
#include "simd/lanes_avx.h"

#include "filter_u8_impl.h"

namespace yew::cv::x86 {

const FilterU8Variant kFilterU8_avx2 =
    makeFilterU8Variant<Lanes<yew::simd::Avx>>(kFilterU8Row_avx2);

}  // namespace yew::cv::x86
