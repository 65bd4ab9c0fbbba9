// A copy of input 0 with the axes from its record on folded into one.
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

namespace yew::neuron::runtime::x86 {

int32_t flatten_nchw_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadValidFields(
      data, size, [&] { return first >= 0 && last <= 3 && first <= last; }, &first, &last);
}

int32_t flatten_nchw_kernel::reshape() {
  int64_t d[4];
  if (inputDims(d) != 0) return -11;
  int64_t out[4] = {1, 1, 1, 1};
  for (int32_t i = 0; i < first; ++i) out[i] = d[i];
  for (int32_t i = first; i <= last; ++i) {
    if (d[i] < 0 || (d[i] != 0 && out[first] > INT32_MAX / d[i])) return -11;
    out[first] *= d[i];
  }
  for (int32_t i = last + 1; i < 4; ++i) out[first + 1 + i - last - 1] = d[i];
  return finishShape(out);
}

}  // namespace yew::neuron::runtime::x86
