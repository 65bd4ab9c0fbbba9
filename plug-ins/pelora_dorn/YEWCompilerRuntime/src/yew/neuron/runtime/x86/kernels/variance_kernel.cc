// The variance along an axis (reduce_kernel.cc holds the shared base).
#include "yew/neuron/runtime/x86/kernels/norm_kernels.h"

namespace yew::neuron::runtime::x86 {

variance_kernel::~variance_kernel() = default;

}  // namespace yew::neuron::runtime::x86
