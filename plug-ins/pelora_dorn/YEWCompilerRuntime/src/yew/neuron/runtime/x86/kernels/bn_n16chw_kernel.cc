// bn on n16chw tensors (norm_kernel.cc holds the shared base).
#include "yew/neuron/runtime/x86/kernels/norm_kernels.h"

namespace yew::neuron::runtime::x86 {

bn_n16chw_kernel::~bn_n16chw_kernel() = default;

}  // namespace yew::neuron::runtime::x86
