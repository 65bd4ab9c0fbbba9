// The conv_n16chw_general_direct_blk1x6 convolution class on 16-channel blocked tensors
// (conv_n16chw_shared.h holds what the blocked classes share).
#include "yew/neuron/runtime/x86/kernels/conv_n16chw_shared.h"

namespace yew::neuron::runtime::x86 {

YEW_CONV_INFO(conv_n16chw_general_direct_blk1x6_kernel, "conv_n16chw_general_direct_blk1x6", {},
              kFma, kAlways, kAlways, true, true, false, false, true, false, false, false, false,
              kLong, 0, generalBlk1x6Check, generalBlk1x6Run)

}  // namespace yew::neuron::runtime::x86
