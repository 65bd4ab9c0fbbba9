// The table of the depthwise 3x3 copies (conv_ds_kernels.inc) that the entries and tests read.
#include "yew/generated/conv_ds.h"

#include "yew/generated/conv_ds_rows.h"

namespace yew::generated {

const DsKernelRow kDsKernelRows[] = {
#define YNCR_DS_LEVEL(set, copy, lanes)
#define YNCR_DS_KERNEL(set, copy, s, rb, cb)                                                  \
  {#copy, s, rb, cb, ds::lanesOf(#copy), ds::tileOf(#copy, s).fused,                           \
   conv_ds_f3x3s##s##_r##rb##c##cb##_##copy, conv_ds_f3x3s##s##_##copy},
#include "yew/generated/conv_ds_kernels.inc"
#undef YNCR_DS_KERNEL
#undef YNCR_DS_LEVEL
};
const int kDsKernelRowCount = static_cast<int>(sizeof(kDsKernelRows) / sizeof(kDsKernelRows[0]));
static_assert(kDsKernelRowCount == 6, "the tests expect 6 rows");

}  // namespace yew::generated
