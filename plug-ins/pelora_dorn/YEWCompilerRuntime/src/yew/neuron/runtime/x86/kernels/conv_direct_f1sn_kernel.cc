// The 1x1 direct convolution on nchw tensors (strides of its family), ReLU by the family.
#include "yew/neuron/runtime/x86/kernels/conv_kernel.h"

namespace yew::neuron::runtime::x86 {

// className, family, levels, untested, packFma, packOther, baseFirst, blocked, reluPass, nchwIn,
// sharedFilter, depthwise, undilated, refuseOriginal, levelAtLoad, record, workspaceExtra
YEW_CONV_INFO(conv_direct_f1sn_kernel, "conv_direct_f1sn", {}, isa::avx_fma, kAlways, kAlways,
              false, false, false, false, true, false, false, false, false, kNoRecord, 0)

}  // namespace yew::neuron::runtime::x86
