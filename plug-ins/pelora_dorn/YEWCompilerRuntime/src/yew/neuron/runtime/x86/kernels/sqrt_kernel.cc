// Square root: NaN for negative inputs.
#include "yew/neuron/runtime/x86/kernels/unary_kernels.h"

namespace yew::neuron::runtime::x86 {

int32_t sqrt_kernel::execute() { return runEntry(UnaryOp::sqrt, nullptr); }

}  // namespace yew::neuron::runtime::x86
