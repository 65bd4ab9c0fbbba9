// The conv_nchw16_general_direct_blk1x14 convolution class on 16-channel blocked tensors
// (conv_n16chw_shared.h holds what the blocked classes share).
#include "yew/neuron/runtime/x86/kernels/conv_n16chw_shared.h"

namespace yew::neuron::runtime::x86 {

YEW_CONV_INFO(conv_nchw16_general_direct_blk1x14_kernel, "conv_nchw16_general_direct_blk1x14", {},
              kTop, kAlways, kAlways, true, true, false, false, true, false, false, false, false,
              kLongPostOp, 0)

}  // namespace yew::neuron::runtime::x86
