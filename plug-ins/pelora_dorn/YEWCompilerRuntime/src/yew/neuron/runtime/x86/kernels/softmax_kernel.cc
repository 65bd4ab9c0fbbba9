// Softmax along one axis.
#include "yew/neuron/runtime/x86/kernels/norm_kernels.h"

#include "yew/neuron/runtime/x86/generated/norm.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"

namespace yew::neuron::runtime::x86 {

int32_t softmax_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  // Any other axis would leave the output unwritten yet report success.
  return loadValidFields(data, size, [&] { return axis >= 0 && axis <= 3; }, &axis);
}

int32_t softmax_kernel::execute() {
  Operands4d o;
  if (axis < 0 || axis > 3) return 0;
  if (!operands4d(*this, false, &o)) return -11;
  int32_t outer = 1, inner = 1;
  for (int i = 0; i < axis; ++i) outer *= o.d[i];
  for (int i = axis + 1; i < 4; ++i) inner *= o.d[i];
  softmax_fp32(o.in, &outer, &o.d[axis], &inner, o.out);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
