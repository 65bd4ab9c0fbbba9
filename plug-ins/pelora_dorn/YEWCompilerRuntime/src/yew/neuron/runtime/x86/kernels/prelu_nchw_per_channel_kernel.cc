// PReLU with one slope per channel on nchw tensors (prelu_per_channel_kernel.cc holds what both
// layouts share).
#include "yew/neuron/runtime/x86/kernels/prelu_kernels.h"

namespace yew::neuron::runtime::x86 {

prelu_nchw_per_channel_kernel::~prelu_nchw_per_channel_kernel() = default;

}  // namespace yew::neuron::runtime::x86
