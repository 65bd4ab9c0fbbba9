// The index of the smallest value along an axis (reduce_kernel.cc holds the shared base).
#include "yew/neuron/runtime/x86/kernels/norm_kernels.h"

namespace yew::neuron::runtime::x86 {

argmin_kernel::~argmin_kernel() = default;

}  // namespace yew::neuron::runtime::x86
