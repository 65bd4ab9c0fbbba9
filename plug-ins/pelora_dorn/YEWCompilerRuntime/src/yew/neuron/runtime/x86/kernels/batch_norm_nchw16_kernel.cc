// batch_norm on n16chw tensors (norm_kernel.cc holds the shared base).
#include "yew/neuron/runtime/x86/kernels/norm_kernels.h"

namespace yew::neuron::runtime::x86 {

batch_norm_nchw16_kernel::~batch_norm_nchw16_kernel() = default;

}  // namespace yew::neuron::runtime::x86
