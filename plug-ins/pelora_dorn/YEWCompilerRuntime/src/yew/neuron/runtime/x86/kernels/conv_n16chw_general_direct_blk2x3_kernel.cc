// The conv_n16chw_general_direct_blk2x3 convolution class on 16-channel blocked tensors
// (conv_n16chw_shared.h holds what the blocked classes share).
#include "yew/neuron/runtime/x86/kernels/conv_n16chw_shared.h"

namespace yew::neuron::runtime::x86 {

YEW_CONV_INFO(conv_n16chw_general_direct_blk2x3_kernel, "conv_n16chw_general_direct_blk2x3",
              {kTop, kFma}, 0, kAlways, kIfOriginal, true, true, false, false, true, false, false,
              false, true, kLongPostOp, 0, blk2x3Check)

}  // namespace yew::neuron::runtime::x86
