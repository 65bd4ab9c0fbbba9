// Hard swish: x times its hard sigmoid.
#include "yew/neuron/runtime/x86/kernels/unary_kernels.h"

namespace yew::neuron::runtime::x86 {

int32_t hswish_kernel::execute() { return runEntry(UnaryOp::hswish, nullptr); }

}  // namespace yew::neuron::runtime::x86
