// What the data-movement classes share: the reach of an entry over a tensor's buffer, and the
// output shapes they set.
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"

namespace yew::neuron::runtime::x86 {

// Blocked counts padded channels: 1 x 20 x 2 x 2 takes 32 * 4 = 128 floats rather than 80.
int64_t MovementKernel::reach(int64_t n, int64_t c, int64_t h, int64_t w, bool blocked) {
  const int64_t e[4] = {n, c, h, w};
  return storedFloats32(e, blocked);
}

int32_t MovementKernel::setOutput(int32_t i, int64_t n, int64_t c, int64_t h, int64_t w) {
  if (i >= getOutputCount()) return -11;
  TensorImp *out = outputs[i];
  // The layout comes from the output's own data format. The size is checked before the shape is
  // written, so a refused shape leaves the output as it was.
  if (reach(n, c, h, w, out->shape.dataFormat == kFormatN16chw) < 0) return -11;
  setShape4d(out->shape, n, c, h, w);
  return 0;
}

int32_t MovementKernel::inputDims(int64_t d[4]) {
  if (inputs.count() == 0 || outputs.count() == 0) return -11;
  for (int i = 0; i < 4; ++i) d[i] = inputs[0]->shape.dims[i];
  return 0;
}

int32_t MovementKernel::operands(const int64_t in[4], bool inBlocked, const int64_t out[4],
                                 bool outBlocked, const float **src, float **dst) {
  if (inputs.count() == 0 || outputs.count() == 0) return -11;
  const int64_t needIn = reach(in[0], in[1], in[2], in[3], inBlocked);
  const int64_t needOut = reach(out[0], out[1], out[2], out[3], outBlocked);
  if (needIn < 0 || needOut < 0) return -11;
  *src = tensorFloats(inputs[0], needIn);
  *dst = tensorFloats(outputs[0], needOut);
  // A null pointer passes only where its tensor needs no floats, so an empty tensor without a
  // buffer still gives 0 and the caller may then hold null.
  return (*src || needIn == 0) && (*dst || needOut == 0) ? 0 : -11;
}

}  // namespace yew::neuron::runtime::x86
