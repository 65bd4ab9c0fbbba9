// Blocked n16chw max pooling that nothing computes: execute reports -10.
#include "yew/neuron/runtime/x86/kernels/pooling_kernels.h"

namespace yew::neuron::runtime::x86 {

// Its only entry (of the level above FMA) computes nothing, so no run can succeed with it.
YEW_POOLING_CLASS(pooling_n16chw_max_blk3x4_kernel, kFormatN16chw, { return -10; })

}  // namespace yew::neuron::runtime::x86
