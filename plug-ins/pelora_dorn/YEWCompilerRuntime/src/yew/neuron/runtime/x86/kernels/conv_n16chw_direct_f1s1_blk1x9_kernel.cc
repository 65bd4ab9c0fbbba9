// The conv_n16chw_direct_f1s1_blk1x9 convolution class on 16-channel blocked tensors
// (conv_n16chw_shared.h holds what the blocked classes share).
#include "yew/neuron/runtime/x86/kernels/conv_n16chw_shared.h"

namespace yew::neuron::runtime::x86 {

// className, family, levels, untested, packFma, packOther, baseFirst, blocked, reluPass, nchwIn,
// sharedFilter, depthwise, undilated, refuseOriginal, levelAtLoad, record, workspaceExtra
YEW_CONV_INFO(conv_n16chw_direct_f1s1_blk1x9_kernel, "conv_n16chw_direct_f1s1_blk1x9", {}, kTop,
              kIfOriginal, kIfOriginal, false, true, false, false, true, false, false, false, false,
              ConvRecord::direct, 0)

}  // namespace yew::neuron::runtime::x86
