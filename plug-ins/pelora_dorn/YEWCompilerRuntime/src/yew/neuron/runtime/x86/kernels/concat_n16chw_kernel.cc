// Concatenation along the channels of n16chw tensors.
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

#include "yew/neuron/runtime/x86/generated/movement.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"

namespace yew::neuron::runtime::x86 {

// The entry concatenates channels whatever the axis says, so no other axis is taken.
int32_t concat_n16chw_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadValidFields(data, size, [&] { return axis == 1; }, &axis, &skipMask);
}

int32_t concat_n16chw_kernel::execute() {
  if (outputs.count() == 0) return -11;
  const int64_t *d = outputs[0]->shape.dims;
  const int64_t spatial = d[2] * d[3];
  if (reach(d[0], d[1], d[2], d[3], true) < 0) return -11;
  int32_t code = gatherInputs(true, spatial);
  if (code != 0) return code;
  const int64_t total = static_cast<int64_t>(table[2 * count - 1]) + table[count - 1];
  const int64_t need = reach(d[0], total, 1, spatial, true);
  float *out = tensorFloats(outputs[0], need);
  if ((!out && need != 0) || d[1] != total) return -11;
  const int32_t n = static_cast<int32_t>(d[0]), s = static_cast<int32_t>(spatial);
  concat_fp32_n16chw(addresses, out, &count, &n, &s, table, skipMask);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
