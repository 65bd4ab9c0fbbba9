// The index of the largest value along an axis (reduce_kernel.cc holds the shared base).
#include "yew/neuron/runtime/x86/kernels/norm_kernels.h"

namespace yew::neuron::runtime::x86 {

argmax_kernel::~argmax_kernel() = default;

}  // namespace yew::neuron::runtime::x86
