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

// Floats the buffer of a tensor of this shape holds (its padded bytes); 0 when they overflow.
inline uint64_t shapeFloats(const TensorShape &shape) {
  uint64_t bytes = 0;
  return paddedByteSize(shape, &bytes) ? bytes / sizeof(float) : 0;
}

// Floats a tensor of extents n, c, h, w stores: densely (nchw) or with the channels padded to
// 16 (blocked, n16chw); -1 for a negative extent or a product, at any step, past `limit`.
inline int64_t storedFloats(const int64_t e[4], bool blocked, int64_t limit = INT64_MAX) {
  int64_t product = 1;
  for (int i = 0; i < 4; ++i) {
    const int64_t x = blocked && i == 1 && e[i] >= 0 ? (e[i] + 15) / 16 * 16 : e[i];
    if (x < 0 || (x != 0 && product > limit / x)) return -1;
    product *= x;
  }
  return product;
}

// storedFloats for entries that index in int32: -1 also when the extents, zeros taken as 1,
// multiply past it, so an empty tensor is refused where a non-empty one of its extents would be.
inline int64_t storedFloats32(const int64_t e[4], bool blocked) {
  int64_t nonzero[4];
  bool empty = false;
  for (int i = 0; i < 4; ++i) {
    const int64_t x = blocked && i == 1 && e[i] >= 0 ? (e[i] + 15) / 16 * 16 : e[i];
    empty = empty || x == 0;
    nonzero[i] = x == 0 ? 1 : x;
  }
  const int64_t product = storedFloats(nonzero, false, INT32_MAX);
  return product < 0 ? -1 : empty ? 0 : product;
}

// Input 0's stored count and the data of input 0 and output 0 for an entry that treats both as
// flat arrays of it: 0, -4 without the tensors, -11 when a buffer is shorter.
struct FlatOperands {
  int64_t count;
  const float *in;
  float *out;
};
inline int32_t flatOperands(KernelImp &k, FlatOperands *o) {
  if (k.inputs.count() < 1 || k.outputs.count() < 1) return -4;
  o->count = paddedElementCount(k.inputs[0]->shape);
  o->in = tensorFloats(k.inputs[0], o->count);
  o->out = tensorFloats(k.outputs[0], o->count);
  return o->in && o->out ? 0 : -11;
}

// The kernel's workspace as floats when it holds at least `bytes`; null otherwise.
inline float *workspaceFloats(KernelImp &k, int64_t bytes) {
  const auto *ws = static_cast<const Buffer *>(k.workspaceBuffer);
  if (!ws || !ws->data || bytes < 0 || static_cast<uint64_t>(bytes) > ws->size) return nullptr;
  return static_cast<float *>(ws->data);
}

// Input 0 and output 0 of an entry that walks input 0's four extents (channels padded to 16
// when blocked) in both: the extents as int64 and int32, and the data. False without the
// tensors, for an extent or stored count past int32, or when a buffer is shorter.
struct Operands4d {
  int64_t e[4];
  int32_t d[4];
  const float *in;
  float *out;
};
inline bool operands4d(KernelImp &k, bool blocked, Operands4d *o) {
  if (k.inputs.count() < 1 || k.outputs.count() < 1) return false;
  const TensorShape &s = k.inputs[0]->shape;
  for (int i = 0; i < 4; ++i) {
    if (s.dims[i] < 0 || s.dims[i] > INT32_MAX) return false;
    o->e[i] = s.dims[i];
    o->d[i] = static_cast<int32_t>(s.dims[i]);
  }
  const int64_t floats = storedFloats(o->e, blocked);
  if (floats < 0 || floats > INT32_MAX) return false;
  o->in = tensorFloats(k.inputs[0], floats);
  o->out = tensorFloats(k.outputs[0], floats);
  return o->in && o->out;
}

}  // namespace yew::neuron::runtime::x86

#endif
