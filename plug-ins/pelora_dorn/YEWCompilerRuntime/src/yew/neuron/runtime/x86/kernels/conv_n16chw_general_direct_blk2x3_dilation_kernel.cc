// The conv_n16chw_general_direct_blk2x3_dilation convolution class on 16-channel blocked tensors
// (conv_n16chw_shared.h holds what the blocked classes share).
#include "yew/neuron/runtime/x86/kernels/conv_n16chw_shared.h"

namespace yew::neuron::runtime::x86 {

YEW_CONV_INFO(conv_n16chw_general_direct_blk2x3_dilation_kernel,
              "conv_n16chw_general_direct_blk2x3_dilation", {kTop, kFma}, 0, kIfOriginal,
              kIfOriginal, true, true, false, false, false, false, false, false, true,
              ConvRecord::dilation, 0, blk2x3DilationCheck)

}  // namespace yew::neuron::runtime::x86
