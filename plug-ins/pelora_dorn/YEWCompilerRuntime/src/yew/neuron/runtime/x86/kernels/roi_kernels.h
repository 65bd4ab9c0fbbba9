// The ROI, detection and warp kernel classes: ROI pooling and align in their forms, the point
// transforms into and out of ROIs, landmark alignment to ROIs, the detection output head, grid
// sampling and the flow warps. None tests its ISA mask: each execute calls its single entry.
// Shapes are checked at reshape and again before every call, so an entry never reaches past a
// tensor whatever the model says.
#ifndef YEW_NEURON_RUNTIME_X86_KERNELS_ROI_KERNELS_H
#define YEW_NEURON_RUNTIME_X86_KERNELS_ROI_KERNELS_H

#include <stdint.h>

#include <initializer_list>

#include "yew/neuron/runtime/x86/generated/roi.h"
#include "yew/neuron/runtime/x86/x86_kernel.h"

namespace yew::neuron::runtime::x86 {

// What these classes share: bounded reads of their records and of their tensors.
class RegionKernel : public Kernel {
 public:
  // False without the tensor, for an extent past the entries' 32-bit limits, or when its
  // shape's stored floats fall short of need; with data, also when its buffer has no data
  // (*data may stay null for need 0).
  static bool floats(TensorImp *tensor, int64_t need, float **data);
  // Floats of n x c x h x w stored densely or with the channels padded to 16; -1 for a
  // negative extent or a product past 2^62.
  static int64_t stored(int64_t n, int64_t c, int64_t h, int64_t w, bool blocked = false);

 protected:
  // Input or output i, null past the list.
  TensorImp *input(uint64_t i) const { return i < inputs.count() ? inputs[i] : nullptr; }
  TensorImp *output(uint64_t i) const { return i < outputs.count() ? outputs[i] : nullptr; }
};

// What a pooling class hands its entry: extents in the entries' 32 bits and the data.
struct RegionCall {
  int32_t n, c, h, w, R, L;
  float *features, *rois, *out;
};

// Features (n, c, h, w), ROIs (R, L, 1, 1) of at least minValues and an output of
// R x outChannels x ph x pw in the layout; the map must have cells wherever a ROI is read.
// Without call, the shapes alone (at reshape, before buffers exist). 0 or -11.
int32_t regionCall(TensorImp *features, TensorImp *rois, TensorImp *out, int64_t minValues,
                   int64_t outChannels, int64_t ph, int64_t pw, bool blocked, RegionCall *call);
// Output 0 becomes (R, channels, ph, pw), then the shapes are checked as regionCall does.
int32_t reshapeRegions(RegionKernel &k, TensorImp *features, TensorImp *rois, TensorImp *out,
                       int64_t minValues, int64_t channels, int64_t ph, int64_t pw, bool blocked);
// The workspace buffer when it holds bytes; null otherwise.
void *regionWorkspace(KernelImp &k, uint64_t bytes);

// A ROI tensor (R, k, 1, 1) with k of at least minValues.
bool roiTensorFits(const TensorImp *rois, int64_t minValues);

// ROIs of five values pooled into pooled_h x pooled_w bins of input 0's channels, on nchw.
class PooledRegionKernel : public RegionKernel {
 public:
  int32_t reshape() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t pooled_h = 0, pooled_w = 0;
  float spatial_scale = 0.0f;
};

// ROI align with the exact bin maximum.
YEW_EXECUTE_KERNEL(roialign_nchw_kernel, PooledRegionKernel)

// ROI align pooling on sample grids (maximum, or the averaging pod form that also takes
// 4-value records), on nchw or n16chw.
class AlignPoolingKernel : public RegionKernel {
 public:
  int32_t reshape() override;
  int32_t execute() override;
  uint64_t getWorkspaceSize() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t pooled_h = 0, pooled_w = 0;
  float spatial_scale = 0.0f;
  int32_t sample_num = 0;

 protected:
  AlignPoolingKernel(bool blocked, bool pod) : blocked_(blocked), pod_(pod) {}

 private:
  // 0, or -4 (logged) for a sample_num past the feature map's height or width.
  int32_t checkSamples(const TensorImp *features) const;
  bool blocked_, pod_;
};

YEW_KERNEL_VARIANT(roialignpooling_nchw_kernel, AlignPoolingKernel, false, false)
YEW_KERNEL_VARIANT(roialignpooling_n16chw_kernel, AlignPoolingKernel, true, false)
YEW_KERNEL_VARIANT(roialignpoolingpod_nchw_kernel, AlignPoolingKernel, false, true)
YEW_KERNEL_VARIANT(roialignpoolingpod_n16chw_kernel, AlignPoolingKernel, true, true)

class roipooling_nchw_kernel : public PooledRegionKernel {
 public:
  YEW_KERNEL_CREATE(roipooling_nchw_kernel)
  int32_t execute() override;
  uint64_t getWorkspaceSize() override;
  float *workspace = nullptr;  // taken from workspaceBuffer at every execute
};

class psroipooling_nchw_kernel : public RegionKernel {
 public:
  YEW_KERNEL_CREATE(psroipooling_nchw_kernel)
  int32_t reshape() override;
  int32_t execute() override;
  uint64_t getWorkspaceSize() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t output_dim = 0, group_size = 0;
  float spatial_scale = 0.0f, roi_scale = 0.0f;
  void *workspace = nullptr;  // taken from workspaceBuffer at every execute
};

// Points of input 0 mapped into image coordinates from the ROIs of input 1 (roitransform), or
// back into them (maintransform), on nchw or n16chw rows.
class PointTransformKernel : public RegionKernel {
 public:
  int32_t execute() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t roi_pooled_h = 0, roi_pooled_w = 0;

 protected:
  using Entry = void (*)(const float *, const float *, int32_t, int32_t, int32_t, int32_t,
                         float *);
  PointTransformKernel(Entry entry, bool blocked) : entry_(entry), blocked_(blocked) {}

 private:
  Entry entry_;
  bool blocked_;
};

YEW_KERNEL_VARIANT(roitransform_nchw_kernel, PointTransformKernel, roitransform_fp32_nchw, false)
YEW_KERNEL_VARIANT(roitransform_n16chw_kernel, PointTransformKernel, roitransform_fp32_n16chw, true)
YEW_KERNEL_VARIANT(maintransform_nchw_kernel, PointTransformKernel, maintransform_fp32_nchw, false)
YEW_KERNEL_VARIANT(maintransform_n16chw_kernel, PointTransformKernel, maintransform_fp32_n16chw,
                   true)

class alignment_to_roi_kernel : public RegionKernel {
 public:
  YEW_KERNEL_CREATE(alignment_to_roi_kernel)
  int32_t reshape() override;
  int32_t execute() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  float mouth_scale = 0.0f, eye_scale = 0.0f;
  // Compiled models store the bound of the bottom edge first and that of the right edge
  // second, whatever the fields are called.
  int32_t max_width = 0, max_height = 0;
};

class detection_output_kernel : public RegionKernel {
 public:
  static constexpr int32_t kPlannedRows = 64;
  YEW_KERNEL_CREATE(detection_output_kernel)
  // Output 0 becomes (1, 1, 64, 7); -11 when the inputs do not hold what decoding reads.
  int32_t reshape() override;
  // Output 0's third extent becomes the rows written, never more than the 64 planned; -1
  // when working memory runs out.
  int32_t execute() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t num_classes = 0, background_label_id = 0;
  float nms_threshold = 0.0f;
  int32_t top_k = 0, keep_top_k = 0;
  float confidence_threshold = 0.0f;

 private:
  int32_t checkInputs(int32_t *images, int32_t *priors) const;
};

// Output 0 takes input 1's whole shape; input 1 holds two grid planes per item.
YEW_RESHAPE_EXECUTE_KERNEL(bilinear_sample_kernel, RegionKernel)

// The warps: image and flow pairs of one n x c x h x w (flows n x 2 x h x w).
class WarpKernel : public RegionKernel {
 protected:
  // Input 0's extents, and the data of images (c channels) and flows (2) at the given inputs
  // and of the outputs (c channels): false when one falls short.
  bool operands(int32_t e[4], std::initializer_list<int> images, std::initializer_list<int> flows,
                const float **in, float **out) const;
};

YEW_EXECUTE_KERNEL(backward_warp_kernel, WarpKernel)
YEW_EXECUTE_KERNEL(backward_warpmig_kernel, WarpKernel)
YEW_EXECUTE_KERNEL(forward_warpmig_kernel, WarpKernel)

// Both outputs take input 0's whole shape; the workspace holds the second splat.
class forward_warp_kernel : public WarpKernel {
 public:
  YEW_KERNEL_CREATE(forward_warp_kernel)
  int32_t reshape() override;
  int32_t execute() override;
  uint64_t getWorkspaceSize() override;
};

}  // namespace yew::neuron::runtime::x86

#endif
