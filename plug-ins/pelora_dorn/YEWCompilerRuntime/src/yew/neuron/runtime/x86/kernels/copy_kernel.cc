// What the reshape and flatten classes share (CopyKernel): the copy of input 0 into output 0.
#include <string.h>

#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

namespace yew::neuron::runtime::x86 {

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

}  // namespace yew::neuron::runtime::x86
