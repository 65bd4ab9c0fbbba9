// Dropout at inference: output 0 is input 0, copied unless they share a buffer.
#include <string.h>

#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/unary_kernels.h"

namespace yew::neuron::runtime::x86 {

namespace {

// 0 with input 0's padded bytes, or -11 when a tensor is missing or output 0 holds fewer.
int32_t copyBytes(const yew::core::Array<TensorImp *> &inputs,
                  const yew::core::Array<TensorImp *> &outputs, uint64_t *bytes) {
  uint64_t room = 0;
  if (inputs.count() == 0 || outputs.count() == 0) return -11;
  if (!paddedByteSize(inputs[0]->shape, bytes) || !paddedByteSize(outputs[0]->shape, &room) ||
      room < *bytes)
    return -11;
  return 0;
}

}  // namespace

int32_t dropout_kernel::reshape() {
  const int32_t code = Kernel::reshape();
  uint64_t bytes = 0;
  return code != 0 ? code : copyBytes(inputs, outputs, &bytes);
}

int32_t dropout_kernel::execute() {
  uint64_t bytes = 0;
  const int32_t code = copyBytes(inputs, outputs, &bytes);
  if (code != 0) return code;
  const void *in = tensorData(inputs[0]);
  void *out = tensorData(outputs[0]);
  if (in == out || bytes == 0) return 0;
  if (!in || !out) return -11;
  memmove(out, in, bytes);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
