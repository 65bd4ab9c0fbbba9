// batch_norm on nchw tensors (norm_kernel.cc holds the shared base).
#include "yew/neuron/runtime/x86/kernels/norm_kernels.h"

namespace yew::neuron::runtime::x86 {

batch_norm_nchw_kernel::~batch_norm_nchw_kernel() = default;

}  // namespace yew::neuron::runtime::x86
