// What kernel classes ask of their tensors before they hand data to a generated entry: the
// float data only where the buffer really holds what the entry will touch.
#ifndef YEW_NEURON_RUNTIME_X86_KERNELS_KERNEL_TENSORS_H
#define YEW_NEURON_RUNTIME_X86_KERNELS_KERNEL_TENSORS_H

#include <stdint.h>

#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace yew::neuron::runtime::x86 {

// The data of a tensor's buffer; null without a tensor or a buffer.
inline void *tensorData(const TensorImp *tensor) {
  if (!tensor) return nullptr;
  const auto *buffer = static_cast<const Buffer *>(tensor->buffer);
  return buffer ? buffer->data : nullptr;
}

// The tensor's float data when its buffer holds at least `floats` floats; null without a
// tensor, a buffer or data, or when the buffer is shorter.
inline float *tensorFloats(TensorImp *tensor, int64_t floats) {
  if (!tensor || floats < 0) return nullptr;
  void *data = tensorData(tensor);
  if (!data ||
      static_cast<uint64_t>(floats) > static_cast<Buffer *>(tensor->buffer)->size / sizeof(float))
    return nullptr;
  return static_cast<float *>(data);
}

// Floats a tensor of extents n, c, h, w stores: densely (nchw) or with the channels padded to
// 16 (blocked, n16chw); -1 for a negative extent or a product past int64.
inline int64_t storedFloats(const int64_t e[4], bool blocked) {
  int64_t product = 1;
  for (int i = 0; i < 4; ++i) {
    const int64_t x = blocked && i == 1 && e[i] >= 0 ? (e[i] + 15) / 16 * 16 : e[i];
    if (x < 0 || (x != 0 && product > INT64_MAX / x)) return -1;
    product *= x;
  }
  return product;
}

// Input 0's stored count and the data of input 0 and output 0 for an entry that treats both as
// flat arrays of it: 0, -4 without the tensors, -11 when a buffer is shorter.
inline int32_t flatOperands(KernelImp &k, int64_t *count, const float **in, float **out) {
  if (k.inputs.count() < 1 || k.outputs.count() < 1) return -4;
  *count = paddedElementCount(k.inputs[0]->shape);
  *in = tensorFloats(k.inputs[0], *count);
  *out = tensorFloats(k.outputs[0], *count);
  return *in && *out ? 0 : -11;
}

}  // namespace yew::neuron::runtime::x86

#endif
