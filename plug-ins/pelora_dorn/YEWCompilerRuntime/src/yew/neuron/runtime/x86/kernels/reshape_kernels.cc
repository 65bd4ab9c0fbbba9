// Reshape and flatten: new extents over the same floats, one copy of input 0's padded elements.
#include <string.h>

#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"

namespace yew::neuron::runtime::x86 {

CopyKernel::~CopyKernel() = default;

// Output 0 takes the dims when it then holds all of input 0's padded floats (execute copies
// them); otherwise -11 and output 0 keeps its shape.
int32_t CopyKernel::finishShape(const int64_t dims[4]) {
  TensorShape shape = outputs[0]->shape;
  if (reach(dims[0], dims[1], dims[2], dims[3], shape.dataFormat == kFormatN16chw) < 0)
    return -11;
  setShape4d(shape, dims[0], dims[1], dims[2], dims[3]);
  if (paddedElementCount(shape) < paddedElementCount(inputs[0]->shape)) return -11;
  outputs[0]->shape = shape;
  return 0;
}

int32_t CopyKernel::execute() {
  if (inputs.count() == 0 || outputs.count() == 0) return -11;
  const int64_t count = paddedElementCount(inputs[0]->shape);
  const float *in = tensorFloats(inputs[0], count);
  float *out = tensorFloats(outputs[0], count);
  if (count == 0 || in == out) return 0;
  if (!in || !out) return -11;
  memmove(out, in, static_cast<size_t>(count) * sizeof(float));
  return 0;
}

reshape_nchw_kernel::~reshape_nchw_kernel() = default;
uint64_t reshape_nchw_kernel::getWorkspaceSize() { return 0; }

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

flatten_nchw_kernel::~flatten_nchw_kernel() = default;

int32_t flatten_nchw_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader reader(data, size);
  if (!reader.read(&first) || !reader.read(&last)) return -4;
  if (first < 0 || last > 3 || first > last) return -4;
  return Kernel::loadPrivateData(reader.rest(), reader.remaining());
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
