// scale on nchw tensors (norm_kernel.cc holds the shared base).
#include "yew/neuron/runtime/x86/kernels/norm_kernels.h"

namespace yew::neuron::runtime::x86 {

scale_nchw_kernel::~scale_nchw_kernel() = default;

}  // namespace yew::neuron::runtime::x86
