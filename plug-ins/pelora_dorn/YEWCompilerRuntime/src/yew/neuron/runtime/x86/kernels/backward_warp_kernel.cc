// Backward warp: each pixel of input 0 gathered at its position moved by the flow of input 1, the
// whole point inside the image or the fill.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

#include "yew/neuron/runtime/x86/generated/warp.h"

namespace yew::neuron::runtime::x86 {

int32_t backward_warp_kernel::execute() {
  int32_t e[4];
  const float *in[2];
  float *out[1];
  if (outputs.count() != 1 || !operands(e, {0}, {1}, in, out)) return -11;
  backward_warp_fp32(e[3], e[2], e[1], e[0], 0.0f, in[0], in[1], out[0]);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
