// The conv_n16chw_direct_f1s1_blk1x9 convolution class on 16-channel blocked tensors
// (conv_n16chw_shared.h holds what the blocked classes share).
#include "yew/neuron/runtime/x86/kernels/conv_n16chw_shared.h"

namespace yew::neuron::runtime::x86 {

namespace {

// className, family, levels, untested, packFma, packOther, baseFirst, blocked, reluPass, nchwIn,
// sharedFilter, depthwise, undilated, refuseOriginal, levelAtLoad, record, workspaceExtra
#define YEW_DIRECT_1X1(cls, family, level)                                                      \
  const ConvClassInfo k_##cls = {#cls, family, {}, level, kIfOriginal, kIfOriginal, false, true,    \
                             false, false, true, false, false, false, false, ConvRecord::direct, \
                             0};

YEW_DIRECT_1X1(conv_n16chw_direct_f1s1_blk1x9_kernel, "conv_n16chw_direct_f1s1_blk1x9", kTop)
#undef YEW_DIRECT_1X1

}  // namespace

YEW_CONV_INFO(conv_n16chw_direct_f1s1_blk1x9_kernel, k_conv_n16chw_direct_f1s1_blk1x9_kernel)

}  // namespace yew::neuron::runtime::x86
