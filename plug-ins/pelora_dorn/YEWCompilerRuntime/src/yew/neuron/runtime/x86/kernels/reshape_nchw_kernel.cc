// A copy of input 0 under the shape its record gives.
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

#include "yew/neuron/runtime/x86/kernels/private_data.h"

namespace yew::neuron::runtime::x86 {

int32_t reshape_nchw_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader reader(data, size);
  if (!reader.read(&axis) || !reader.read(&axes) || !reader.read(&count)) return -4;
  // The output's four places: input dims before the axis, the entries, the dims after the
  // axes; more than four would write past them.
  if (count > kMaxEntries) return -4;
  const int32_t a = axis < 0 ? axis + 4 : axis;
  // In 64 bits: an axes count near INT32_MAX would wrap past the test.
  if (a < 0 || a > 4 || axes < -1 || (axes >= 0 && int64_t{a} + axes > 4)) return -4;
  const int32_t end = axes == -1 ? 4 : a + axes;
  if (a + static_cast<int32_t>(count) + (4 - end) > 4) return -4;
  if (count == 0) return 0;  // no entries: the ISA mask is not read and stays 1
  if (!reader.readArray(entries, count)) return -4;
  return Kernel::loadPrivateData(reader.rest(), reader.remaining());
}

int32_t reshape_nchw_kernel::reshape() {
  int64_t d[4];
  if (inputDims(d) != 0) return -11;
  const int32_t a = axis < 0 ? axis + 4 : axis;
  const int32_t end = axes == -1 ? 4 : a + axes;
  int64_t out[4] = {1, 1, 1, 1};
  int64_t known = 1;
  int32_t inferred = -1, at = 0;
  for (int32_t i = 0; i < a; ++i) known *= (out[at++] = d[i]);
  for (uint32_t j = 0; j < count; ++j, ++at) {
    const int32_t e = entries[j];
    if (e == -1) {
      if (inferred >= 0) return -11;
      inferred = at;
    } else if (e == 0) {
      known *= (out[at] = d[a + j]);
    } else if (e < -1) {
      return -11;
    } else {
      known *= (out[at] = e);
    }
    if (known < 0 || known > INT32_MAX) return -11;
  }
  for (int32_t i = end; i < 4; ++i) {
    known *= (out[at++] = d[i]);
    if (known < 0 || known > INT32_MAX) return -11;
  }
  if (inferred >= 0) {
    if (known == 0) return -11;  // nothing to infer from, and no division by zero
    const int64_t total = reach(d[0], d[1], d[2], d[3], false);
    if (total < 0) return -11;
    out[inferred] = total / known;
  }
  return finishShape(out);
}

}  // namespace yew::neuron::runtime::x86
