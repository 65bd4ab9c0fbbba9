// What the warp classes share.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

namespace yew::neuron::runtime::x86 {

// Takes the four extents from input 0, then holds each listed image and each output to the count
// for those extents, and each listed flow to the count for two planes. The in array is filled at
// the input's own index, so it needs room up to the largest index listed.
bool WarpKernel::operands(int32_t e[4], std::initializer_list<int> images,
                          std::initializer_list<int> flows, const float **in, float **out) const {
  TensorImp *first = input(0);
  if (!first || first->shape.dimCount != 4) return false;
  for (int i = 0; i < 4; ++i) e[i] = static_cast<int32_t>(first->shape.dims[i]);
  const int64_t image = stored(e[0], e[1], e[2], e[3]), flow = stored(e[0], 2, e[2], e[3]);
  float *data;
  for (int i : images) {
    if (!floats(input(i), image, &data)) return false;
    in[i] = data;
  }
  for (int i : flows) {
    if (!floats(input(i), flow, &data)) return false;
    in[i] = data;
  }
  for (uint64_t i = 0; i < outputs.count(); ++i)
    if (!floats(outputs[i], image, &out[i])) return false;
  return outputs.count() > 0;
}

}  // namespace yew::neuron::runtime::x86
