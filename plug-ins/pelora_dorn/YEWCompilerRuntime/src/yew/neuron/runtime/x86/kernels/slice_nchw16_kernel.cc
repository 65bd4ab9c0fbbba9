// Slicing input 0 into the outputs along the channels of n16chw tensors.
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

namespace yew::neuron::runtime::x86 {

slice_nchw16_kernel::~slice_nchw16_kernel() = default;

}  // namespace yew::neuron::runtime::x86
