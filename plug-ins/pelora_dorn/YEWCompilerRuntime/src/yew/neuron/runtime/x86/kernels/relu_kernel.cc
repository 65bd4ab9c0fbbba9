// ReLU: the AVX entry where the ISA mask admits 0x40, else the 128-bit one where it admits 1, else -10.
#include "yew/neuron/runtime/x86/kernels/unary_kernels.h"

namespace yew::neuron::runtime::x86 {

relu_kernel::~relu_kernel() = default;

int32_t relu_kernel::execute() { return runEntry(UnaryOp::relu, nullptr); }

}  // namespace yew::neuron::runtime::x86
