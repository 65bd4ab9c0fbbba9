// Max pooling on n16chw tensors over the blocked table's square windows and strides; its AVX entry
// is called without a test.
#include "yew/neuron/runtime/x86/kernels/pooling_kernels.h"

#include "yew/neuron/runtime/x86/generated/pooling.h"

namespace yew::neuron::runtime::x86 {

namespace pl = pooling;

pooling_n16chw_max_blk2x4_kernel::pooling_n16chw_max_blk2x4_kernel() {
  layout = kFormatN16chw;
  untestedEntryLevel = isa::avx;
}
int32_t pooling_n16chw_max_blk2x4_kernel::execute() { return run(pooling_n16chw_max_blk2x4_fp32); }

int32_t pooling_n16chw_max_blk2x4_kernel::acceptsWindow(int32_t kh, int32_t kw, int32_t sh,
                                                        int32_t sw) const {
  return pl::findBlk2x4(kh, kw, sh, sw) ? 0 : -10;
}

}  // namespace yew::neuron::runtime::x86
