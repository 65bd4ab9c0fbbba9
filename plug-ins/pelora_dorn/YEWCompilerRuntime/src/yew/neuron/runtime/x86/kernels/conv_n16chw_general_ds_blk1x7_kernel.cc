// The conv_n16chw_general_ds_blk1x7 convolution class on 16-channel blocked tensors
// (conv_n16chw_shared.h holds what the blocked classes share).
#include "yew/neuron/runtime/x86/kernels/conv_n16chw_shared.h"

namespace yew::neuron::runtime::x86 {

YEW_DS(conv_n16chw_general_ds_blk1x7_kernel, "conv_n16chw_general_ds_blk1x7")

}  // namespace yew::neuron::runtime::x86
