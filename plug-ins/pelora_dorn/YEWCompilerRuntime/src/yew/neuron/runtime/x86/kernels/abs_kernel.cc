// Absolute value: the sign bit cleared.
#include "yew/neuron/runtime/x86/kernels/unary_kernels.h"

namespace yew::neuron::runtime::x86 {

int32_t abs_kernel::execute() { return runEntry(UnaryOp::abs, nullptr); }

}  // namespace yew::neuron::runtime::x86
