// The conv_nchw16_fused_distributed_winograd_blk4x4_f3x3 convolution class on 16-channel blocked
// tensors (conv_n16chw_shared.h holds what the blocked classes share).
#include "yew/neuron/runtime/x86/kernels/conv_n16chw_shared.h"

namespace yew::neuron::runtime::x86 {

YEW_WINOGRAD(conv_nchw16_fused_distributed_winograd_blk4x4_f3x3_kernel,
             "conv_nchw16_fused_distributed_winograd_blk4x4_f3x3")

}  // namespace yew::neuron::runtime::x86
