// Backward warp that takes each bilinear neighbour of the moved position on its own.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

#include "yew/neuron/runtime/x86/generated/warp.h"

namespace yew::neuron::runtime::x86 {

int32_t backward_warpmig_kernel::execute() {
  int32_t e[4];
  const float *in[2];
  float *out[1];
  if (outputs.count() != 1 || !operands(e, {0}, {1}, in, out)) return -11;
  backward_warpmig_fp32(in[0], in[1], &e[0], &e[1], &e[2], &e[3], out[0]);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
