// PReLU with one slope per channel on n16chw tensors (prelu_per_channel_kernel.cc holds what both
// layouts share).
#include "yew/neuron/runtime/x86/kernels/prelu_kernels.h"

namespace yew::neuron::runtime::x86 {

prelu_nchw16_per_channel_kernel::~prelu_nchw16_per_channel_kernel() = default;

}  // namespace yew::neuron::runtime::x86
