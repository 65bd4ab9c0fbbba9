// ROI align on nchw tensors.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

#include "yew/neuron/runtime/x86/generated/roi.h"

namespace yew::neuron::runtime::x86 {

// Runs the entry only once regionCall has filled c from the live tensors; the null test on input 0
// comes first because its channel count is read to size the expected output.
int32_t roialign_nchw_kernel::execute() {
  RegionCall c;
  TensorImp *f = input(0);
  if (!f || regionCall(f, input(1), output(0), 5, f->shape.dims[1], pooled_h, pooled_w, false,
                       &c) != 0)
    return -11;
  roialign_fp32_nchw(c.features, c.rois, c.R, c.n, c.c, c.h, c.w, c.R * c.c * pooled_h * pooled_w,
                     spatial_scale, pooled_h, pooled_w, c.out, nullptr, nullptr, c.L);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
