// ReLU6 with a negative slope: min(max(x, 0), 6) + slope * min(x, 0).
#include "yew/neuron/runtime/x86/kernels/unary_kernels.h"

namespace yew::neuron::runtime::x86 {

int32_t relu6_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadFields(data, size, &slope);
}

int32_t relu6_kernel::execute() { return runEntry(UnaryOp::relu6, &slope); }

}  // namespace yew::neuron::runtime::x86
