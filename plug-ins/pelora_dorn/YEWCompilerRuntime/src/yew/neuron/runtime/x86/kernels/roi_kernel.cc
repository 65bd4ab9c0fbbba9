// What the ROI pooling and align classes share: the ROI tensors, the records and the checks.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

#include "yew/common/logger.h"
#include "yew/neuron/runtime/x86/generated/roi.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace yew::neuron::runtime::x86 {

bool RegionKernel::floats(TensorImp *tensor, int64_t need, float **data) {
  if (data) *data = nullptr;
  if (!tensor || need < 0 || !withinKernelLimits(tensor->shape)) return false;
  if (need > 0 && shapeFloats(tensor->shape) < static_cast<uint64_t>(need)) return false;
  if (!data) return true;
  *data = static_cast<float *>(tensorData(tensor));
  return need == 0 || *data;
}

int64_t RegionKernel::stored(int64_t n, int64_t c, int64_t h, int64_t w, bool blocked) {
  const int64_t e[4] = {n, c, h, w};
  return storedFloats(e, blocked, int64_t{1} << 62);
}

bool roiTensorFits(const TensorImp *rois, int64_t minValues) {
  if (!rois || rois->shape.dimCount < 2) return false;
  const TensorShape &s = rois->shape;
  for (int i = 2; i < s.dimCount && i < kMaxDims; ++i)
    if (s.dims[i] != 1) return false;
  return s.dims[0] >= 0 && s.dims[1] >= minValues;
}

// Features (n, c, h, w), ROIs (R, L, 1, 1) of at least minValues and an output of
// R x outChannels x ph x pw in the layout; the map must have cells wherever a ROI is read.
// Without call, the shapes alone (at reshape, before buffers exist). 0 or -11.
int32_t regionCall(TensorImp *features, TensorImp *rois, TensorImp *out, int64_t minValues,
                   int64_t outChannels, int64_t ph, int64_t pw, bool blocked, RegionCall *call) {
  if (!features || !rois || !out || !roiTensorFits(rois, minValues)) return -11;
  const TensorShape &f = features->shape;
  const int64_t R = rois->shape.dims[0], L = rois->shape.dims[1];
  if (f.dimCount != 4 || ph < 1 || pw < 1) return -11;
  if (R > 0 && (f.dims[0] < 1 || f.dims[1] < 0 || f.dims[2] < 1 || f.dims[3] < 1)) return -11;
  const int64_t roiFloats = RegionKernel::stored(R, L, 1, 1, blocked);
  float *data[3] = {};
  const bool fit =
      RegionKernel::floats(features,
                           RegionKernel::stored(f.dims[0], f.dims[1], f.dims[2], f.dims[3], blocked),
                           call ? &data[0] : nullptr) &&
      RegionKernel::floats(rois, roiFloats, call ? &data[1] : nullptr) &&
      RegionKernel::floats(out, RegionKernel::stored(R, outChannels, ph, pw, blocked),
                           call ? &data[2] : nullptr);
  if (!fit) return -11;
  if (call)
    *call = {int32_t(f.dims[0]), int32_t(f.dims[1]), int32_t(f.dims[2]), int32_t(f.dims[3]),
             int32_t(R),         int32_t(L),         data[0],            data[1],
             data[2]};
  return 0;
}

// Output 0 becomes (R, channels, ph, pw), then the shapes are checked as regionCall does.
int32_t reshapeRegions(RegionKernel &k, TensorImp *features, TensorImp *rois, TensorImp *out,
                       int64_t minValues, int64_t channels, int64_t ph, int64_t pw, bool blocked) {
  if (!features || !rois || !out || !roiTensorFits(rois, minValues) || ph < 1 || pw < 1 ||
      channels < 0)
    return -11;
  setTensorShape4d(out, rois->shape.dims[0], channels, ph, pw);
  return regionCall(features, rois, out, minValues, channels, ph, pw, blocked, nullptr);
}

// The workspace buffer when it holds bytes; null otherwise.
void *regionWorkspace(KernelImp &k, uint64_t bytes) {
  Buffer *b = static_cast<Buffer *>(k.workspaceBuffer);
  if (bytes == 0) return b ? b->data : nullptr;
  return b && b->data && b->size >= bytes ? b->data : nullptr;
}

int32_t PooledRegionKernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadFields(data, size, &pooled_h, &pooled_w, &spatial_scale);
}

int32_t PooledRegionKernel::reshape() {
  TensorImp *f = input(0);
  return reshapeRegions(*this, f, input(1), output(0), 5, f ? f->shape.dims[1] : 0, pooled_h,
                        pooled_w, false);
}

// Every bin takes sample_num x sample_num samples whatever its size: more along a side than the
// map has pixels adds only work (the map's plane bounds what one bin can tell apart).
int32_t AlignPoolingKernel::checkSamples(const TensorImp *features) const {
  if (!features || features->shape.dimCount != 4) return 0;  // the shapes are refused elsewhere
  const int64_t h = features->shape.dims[2], w = features->shape.dims[3];
  if (sample_num <= h && sample_num <= w) return 0;
  YEW_LOG(4, owner ? owner->sink : nullptr)
      << (pod_ ? "roialignpoolingpod" : "roialignpooling") << ": sample_num " << sample_num
      << " is above the feature map's " << h << "x" << w << " pixels";
  return -4;
}

int32_t AlignPoolingKernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  const int32_t code = loadFields(data, size, &pooled_h, &pooled_w, &spatial_scale, &sample_num);
  return code != 0 ? code : checkSamples(input(0));
}

int32_t AlignPoolingKernel::reshape() {
  TensorImp *f = input(0);
  if (checkSamples(f) != 0) return -11;
  return reshapeRegions(*this, f, input(1), output(0), pod_ ? 4 : 5, f ? f->shape.dims[1] : 0,
                        pooled_h, pooled_w, blocked_);
}

uint64_t AlignPoolingKernel::getWorkspaceSize() {
  if (pod_) return 0;
  const int64_t bytes = blocked_ ? roialignpooling_fp32_n16chw_workspace_bytes(&pooled_h, &pooled_w)
                                 : roialignpooling_fp32_nchw_workspace_bytes(&pooled_h, &pooled_w);
  return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

int32_t AlignPoolingKernel::execute() {
  RegionCall c;
  TensorImp *f = input(0);
  if (!f || regionCall(f, input(1), output(0), pod_ ? 4 : 5, f->shape.dims[1], pooled_h, pooled_w,
                       blocked_, &c) != 0)
    return -11;
  if (pod_) {
    (blocked_ ? roialignpoolingpod_fp32_n16chw : roialignpoolingpod_fp32_nchw)(
        c.features, &c.n, &c.c, &c.h, &c.w, c.rois, &c.R, &c.L, &sample_num, &pooled_h, &pooled_w,
        &spatial_scale, c.out);
    return 0;
  }
  auto *table = static_cast<float *>(regionWorkspace(*this, getWorkspaceSize()));
  if (!table) return -11;
  (blocked_ ? roialignpooling_fp32_n16chw : roialignpooling_fp32_nchw)(
      c.features, &c.n, &c.c, &c.h, &c.w, c.rois, &c.R, &c.L, &sample_num, &pooled_h, &pooled_w,
      &spatial_scale, table, c.out);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
