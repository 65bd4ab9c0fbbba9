// Hard sigmoid: min(max(x + 3, 0), 6) / 6.
#include "yew/neuron/runtime/x86/kernels/unary_kernels.h"

namespace yew::neuron::runtime::x86 {

int32_t hsigmoid_kernel::execute() { return runEntry(UnaryOp::hsigmoid, nullptr); }

}  // namespace yew::neuron::runtime::x86
