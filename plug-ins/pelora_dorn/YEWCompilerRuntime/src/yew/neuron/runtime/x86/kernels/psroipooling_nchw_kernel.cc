// Position-sensitive ROI pooling on nchw tensors.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

#include "yew/neuron/runtime/x86/generated/roi.h"

namespace yew::neuron::runtime::x86 {

// Pools the regions of input 1 over the features of input 0 into group_size x group_size bins for
// output_dim channels. reshape shapes the output, and execute checks the shapes again before it
// hands the entry the features, the regions and a workspace of one record per bin.
int32_t psroipooling_nchw_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadFields(data, size, &output_dim, &group_size, &spatial_scale, &roi_scale);
}

int32_t psroipooling_nchw_kernel::reshape() {
  TensorImp *f = input(0);
  // Each output channel and bin reads its own input channel.
  const int64_t channels = RegionKernel::stored(output_dim, group_size, group_size, 1);
  // With output_dim 2 and group_size 3 the features need 2 x 3 x 3 = 18 channels.
  if (!f || output_dim < 0 || channels < 0 || f->shape.dims[1] != channels) return -11;
  return reshapeRegions(*this, f, input(1), output(0), 5, output_dim, group_size, group_size,
                        false);
}

uint64_t psroipooling_nchw_kernel::getWorkspaceSize() {
  const int64_t bytes = psroipooling_fp32_nchw_workspace_bytes(&group_size, &group_size);
  // A negative count becomes 0 here, as the cast alone would make it a huge size.
  return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

int32_t psroipooling_nchw_kernel::execute() {
  RegionCall c;
  TensorImp *f = input(0);
  // Cleared before the checks, so a run that fails them leaves no pointer from an earlier run.
  workspace = nullptr;
  const int64_t channels = RegionKernel::stored(output_dim, group_size, group_size, 1);
  if (!f || channels < 0 || f->shape.dims[1] != channels ||
      regionCall(f, input(1), output(0), 5, output_dim, group_size, group_size, false, &c) != 0)
    return -11;
  const uint64_t bytes = uint64_t(group_size) * uint64_t(group_size) * sizeof(PsRoiBin);
  workspace = regionWorkspace(*this, bytes);
  if (!workspace) return -11;
  psroipooling_fp32_nchw(&c.n, &c.c, &c.h, &c.w, c.features, c.out, c.rois, workspace, &output_dim,
                         &c.R, &c.L, &group_size, &group_size, &spatial_scale, &roi_scale);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
