// The conv_n16chw_fc convolution class on 16-channel blocked tensors (conv_n16chw_shared.h holds
// what the blocked classes share).
#include "yew/neuron/runtime/x86/kernels/conv_n16chw_shared.h"

namespace yew::neuron::runtime::x86 {

YEW_CONV_INFO(conv_n16chw_fc_kernel, "fc_n16chw", {}, kTop, kNever, kNever, false, true, false,
              false, false, false, false, true, false, kNoRecord, 0)

}  // namespace yew::neuron::runtime::x86
