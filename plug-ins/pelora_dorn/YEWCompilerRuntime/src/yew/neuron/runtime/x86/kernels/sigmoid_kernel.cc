// Sigmoid: 1 / (expf(-x) + 1).
#include "yew/neuron/runtime/x86/kernels/unary_kernels.h"

namespace yew::neuron::runtime::x86 {

// Runs the sigmoid row chosen by the ISA mask over input 0's padded count, without parameters.
int32_t sigmoid_kernel::execute() { return runEntry(UnaryOp::sigmoid, nullptr); }

}  // namespace yew::neuron::runtime::x86
