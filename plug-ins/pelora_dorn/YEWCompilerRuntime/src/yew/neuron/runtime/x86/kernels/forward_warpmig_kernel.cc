// Forward warp of one image and flow pair: each pixel splatted onto the neighbours of its moved
// position, values and summed weights out.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

#include "yew/neuron/runtime/x86/generated/warp.h"

namespace yew::neuron::runtime::x86 {

int32_t forward_warpmig_kernel::execute() {
  int32_t e[4];
  const float *in[2];
  float *out[2];
  if (outputs.count() != 2 || !operands(e, {0}, {1}, in, out)) return -11;
  forward_warpmig_fp32(in[0], in[1], &e[0], &e[1], &e[2], &e[3], out[0], out[1]);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
