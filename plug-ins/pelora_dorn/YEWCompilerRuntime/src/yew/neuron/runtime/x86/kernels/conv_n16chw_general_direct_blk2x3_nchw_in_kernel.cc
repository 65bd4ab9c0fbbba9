// The conv_n16chw_general_direct_blk2x3_nchw_in convolution class on 16-channel blocked tensors
// (conv_n16chw_shared.h holds what the blocked classes share).
#include "yew/neuron/runtime/x86/kernels/conv_n16chw_shared.h"

namespace yew::neuron::runtime::x86 {

namespace {

#define YEW_NCHW_IN(cls, family, level)                                                    \
  const ConvClassInfo k_##cls = {#cls, family, {}, level, kIfOriginal, kIfOriginal, false, true, \
                             false, true, true, false, false, false, false, kShort, 0};

YEW_NCHW_IN(conv_n16chw_general_direct_blk2x3_nchw_in_kernel,
            "conv_n16chw_general_direct_blk2x3_nchw_in", kTop)
#undef YEW_NCHW_IN

}  // namespace

YEW_CONV_INFO(conv_n16chw_general_direct_blk2x3_nchw_in_kernel, k_conv_n16chw_general_direct_blk2x3_nchw_in_kernel)

}  // namespace yew::neuron::runtime::x86
