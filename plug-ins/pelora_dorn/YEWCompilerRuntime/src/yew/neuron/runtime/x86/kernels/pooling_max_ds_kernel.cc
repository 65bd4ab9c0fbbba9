// 3x3 max pooling with both strides 1 or both 2 over packed plane groups, with a workspace per
// level.
#include "yew/neuron/runtime/x86/kernels/pooling_kernels.h"

#include "yew/neuron/runtime/x86/generated/pooling.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace yew::neuron::runtime::x86 {

namespace pl = pooling;

// Runs max pooling through the ds entry of the widest level the ISA mask admits. getWorkspaceSize
// and execute pick that level the same way, so the buffer is sized with the lanes of the level
// that runs. The constructor turns off global substitution, which hands the entry the window as
// stored.
pooling_max_ds_kernel::pooling_max_ds_kernel() { substitutesGlobal = false; }

int32_t pooling_max_ds_kernel::execute() {
  const pl::NchwLevelRow *level = poolingNchwLevel(*this);
  if (!level) return -10;
  Call k;
  if (!callOf(&k)) return -11;
  const auto *ws = static_cast<const Buffer *>(workspaceBuffer);
  void *workspace = ws ? ws->data : nullptr;
  if (!workspace) return -11;
  level->ds(k.input, k.output, workspace, &k.n, &k.c, &k.ih, &k.iw, &k.oh, &k.ow, &k.kh, &k.kw,
            &k.sh, &k.sw, &k.ph, &k.pw);
  return 0;
}

// Reads output 0's height and width, so reshape must have set them first; 0 without a level or an
// output.
uint64_t pooling_max_ds_kernel::getWorkspaceSize() {
  const pl::NchwLevelRow *level = poolingNchwLevel(*this);
  if (!level || outputs.count() == 0) return 0;
  const TensorShape &out = outputs[0]->shape;
  return uint64_t(pl::dsWorkspaceBytes(level->lanes, out.dims[2], out.dims[3], param.kernel_h,
                                       param.kernel_w, param.stride_h, param.stride_w));
}

int32_t pooling_max_ds_kernel::acceptsWindow(int32_t kh, int32_t kw, int32_t sh, int32_t sw) const {
  return pl::dsComputes(kh, kw, sh, sw) ? 0 : -10;
}

}  // namespace yew::neuron::runtime::x86
