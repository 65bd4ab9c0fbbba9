// Concatenation of the inputs along an axis on nchw tensors.
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

#include "yew/neuron/runtime/x86/generated/movement.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"

namespace yew::neuron::runtime::x86 {

int32_t concat_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  // The axis indexes four-entry dims arrays, so a value outside 0 to 3 has to be refused at load.
  return loadValidFields(data, size, [&] { return axis >= 0 && axis <= 3; }, &axis);
}

int32_t concat_kernel::reshape() {
  const int32_t code = ConcatKernel::reshape();
  if (code != 0) return code;
  const int64_t *d = inputs[0]->shape.dims;
  int32_t o = 1, i = 1;
  // Dims {2, 3, 4, 5} with axis 1 give outer = 2 and inner = 4 * 5 = 20. The axis extent itself is
  // left out, as it differs by input and is in the table.
  for (int x = 0; x < axis; ++x) o *= static_cast<int32_t>(d[x]);
  for (int x = axis + 1; x < 4; ++x) i *= static_cast<int32_t>(d[x]);
  outer = o;
  inner = i;
  return 0;
}

int32_t concat_kernel::execute() {
  int32_t code = gatherInputs(false, 0);
  if (code != 0) return code;
  const int64_t *d = outputs[0]->shape.dims;
  const int64_t need = reach(d[0], d[1], d[2], d[3], false);
  float *out = tensorFloats(outputs[0], need);
  // The last entry is where the last input starts and table[count - 1] its extent: extents 3 and 5
  // give 3 + 5 = 8.
  const int64_t total = static_cast<int64_t>(table[2 * count - 1]) + table[count - 1];
  if ((!out && need != 0) || d[axis] != total) return -11;
  concat_fp32_nchw(addresses, out, &count, &outer, &inner, table);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
