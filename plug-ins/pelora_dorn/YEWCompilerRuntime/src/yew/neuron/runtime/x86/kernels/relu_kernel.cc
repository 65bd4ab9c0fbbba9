// ReLU: the AVX entry where the ISA mask admits avx, else the 128-bit one where it admits sse,
// else -10.
#include "yew/neuron/runtime/x86/kernels/unary_kernels.h"

namespace yew::neuron::runtime::x86 {

int32_t relu_kernel::execute() { return runEntry(UnaryOp::relu, nullptr); }

}  // namespace yew::neuron::runtime::x86
