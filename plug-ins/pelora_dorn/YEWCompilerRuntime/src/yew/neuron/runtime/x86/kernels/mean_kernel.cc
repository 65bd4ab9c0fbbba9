// The mean along an axis (reduce_kernel.cc holds the shared base).
#include "yew/neuron/runtime/x86/kernels/norm_kernels.h"

namespace yew::neuron::runtime::x86 {

mean_kernel::~mean_kernel() = default;

}  // namespace yew::neuron::runtime::x86
