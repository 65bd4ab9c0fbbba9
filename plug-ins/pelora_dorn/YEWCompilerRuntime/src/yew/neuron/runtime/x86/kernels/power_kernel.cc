// Power: powf(x * scale + shift, power), with the entry's output scale 1 and shift 0.
#include "yew/neuron/runtime/x86/kernels/unary_kernels.h"

namespace yew::neuron::runtime::x86 {

int32_t power_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadFields(data, size, &power, &scale, &shift);
}

int32_t power_kernel::execute() {
  const float params[5] = {power, scale, shift, 1.0f, 0.0f};
  return runEntry(UnaryOp::power, params);
}

}  // namespace yew::neuron::runtime::x86
