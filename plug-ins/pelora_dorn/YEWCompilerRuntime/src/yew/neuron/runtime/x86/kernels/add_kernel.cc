// A + B with broadcasting.
#include "yew/neuron/runtime/x86/generated/broadcast.h"
#include "yew/neuron/runtime/x86/kernels/binary_kernels.h"

namespace yew::neuron::runtime::x86 {
YEW_BINARY_KERNEL_ENTRIES(add)
}  // namespace yew::neuron::runtime::x86
