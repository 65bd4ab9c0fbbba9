// Forward warp of two image and flow pairs: each pixel splatted onto the neighbours of its moved
// position, values and summed weights out.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

#include "yew/neuron/runtime/x86/generated/warp.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace yew::neuron::runtime::x86 {

int32_t forward_warp_kernel::reshape() {
  TensorImp *first = input(0);
  if (!first || outputs.count() != 2) return -11;
  for (int i = 0; i < 2; ++i) outputs[i]->shape = first->shape;
  return 0;
}

uint64_t forward_warp_kernel::getWorkspaceSize() {
  TensorImp *first = input(0);
  if (!first) return 0;
  const int64_t *d = first->shape.dims;
  const int64_t count = stored(d[0], d[1], d[2], d[3]);
  return count > 0 ? static_cast<uint64_t>(count) * 8 : 0;
}

int32_t forward_warp_kernel::execute() {
  int32_t e[4];
  const float *in[4];
  float *out[2];
  if (outputs.count() != 2 || !operands(e, {0, 2}, {1, 3}, in, out)) return -11;
  const uint64_t bytes = getWorkspaceSize();
  Buffer *ws = static_cast<Buffer *>(workspaceBuffer);
  if (bytes > 0 && (!ws || !ws->data || ws->size < bytes)) return -11;
  forward_warp_fp32(e[3], e[2], e[1], e[0], 0.0f, in[0], in[1], in[2], in[3], out[0], out[1],
                    bytes > 0 ? static_cast<float *>(ws->data) : nullptr);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
