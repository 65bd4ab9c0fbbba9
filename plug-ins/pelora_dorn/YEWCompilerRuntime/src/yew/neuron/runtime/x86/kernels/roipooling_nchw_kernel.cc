// ROI max pooling on nchw tensors.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

#include "yew/neuron/runtime/x86/generated/roi.h"

namespace yew::neuron::runtime::x86 {

// Max-pools each ROI into pooled_h x pooled_w bins with the help of a scratch buffer.
// getWorkspaceSize asks the entry's own size helper, passing the shapes of input 0 and output 0,
// so output 0 needs its final shape first; execute then takes the buffer and returns -11 if there
// is output to compute but no buffer.
uint64_t roipooling_nchw_kernel::getWorkspaceSize() {
  TensorImp *f = input(0), *o = output(0);
  if (!f || !o) return 0;
  int32_t d[8];
  for (int i = 0; i < 4; ++i) {
    d[i] = static_cast<int32_t>(f->shape.dims[i]);
    d[4 + i] = static_cast<int32_t>(o->shape.dims[i]);
  }
  const int64_t bytes =
      roipooling_fp32_nchw_workspace_bytes(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7]);
  return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

int32_t roipooling_nchw_kernel::execute() {
  RegionCall c;
  TensorImp *f = input(0);
  workspace = nullptr;
  if (!f || regionCall(f, input(1), output(0), 5, f->shape.dims[1], pooled_h, pooled_w, false,
                       &c) != 0)
    return -11;
  const int32_t count = c.R * c.c * pooled_h * pooled_w;
  // One float for each output value: 2 ROIs, 3 channels and 7 x 7 bins need 294 floats, or 1176
  // bytes.
  workspace = static_cast<float *>(regionWorkspace(*this, uint64_t(count) * sizeof(float)));
  if (count > 0 && !workspace) return -11;
  const float alpha = 1.0f, beta = 0.0f;
  roipooling_fp32_nchw(&c.R, &c.n, &count, &c.L, &c.w, &c.h, &c.c, &pooled_w, &pooled_h,
                       &spatial_scale, &alpha, c.features, c.rois, &beta, c.out, workspace);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
