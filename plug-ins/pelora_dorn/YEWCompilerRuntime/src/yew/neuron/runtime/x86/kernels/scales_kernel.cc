// scales: a second input (or the constant) per channel times input 0.
#include "yew/neuron/runtime/x86/kernels/norm_kernels.h"

#include "yew/neuron/runtime/x86/generated/norm.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"

namespace yew::neuron::runtime::x86 {

int32_t scales_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadFields(data, size, &scale, &bias);
}

int32_t scales_kernel::execute() {
  FlatOperands o;
  const int32_t code = flatOperands(*this, &o);
  if (code != 0) return code;
  scales_fp32(o.in, o.out, &o.count, &scale, &bias);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
