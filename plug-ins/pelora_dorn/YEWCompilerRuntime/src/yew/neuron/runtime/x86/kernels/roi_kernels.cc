// The ROI pooling and align classes, and the bounded tensor access all the region classes share.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

#include "yew/common/logger.h"
#include "yew/neuron/runtime/x86/generated/roi.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace yew::neuron::runtime::x86 {

// Pools or aligns the part of a feature map under each ROI into a fixed grid. The classes share
// one path: reshapeRegions shapes the output from the ROI count and checks sizes without touching
// data, then execute repeats the check through regionCall, which also collects the pointers and
// 32-bit extents for the generated entry. Scratch memory comes from the kernel's workspace buffer,
// requested by getWorkspaceSize and verified again before use. The accessor here clears the
// caller's pointer first, accepts a null pointer argument as a size-only test, and treats a need
// of 0 as met even without a buffer.
bool RegionKernel::floats(TensorImp *tensor, int64_t need, float **data) {
  if (data) *data = nullptr;
  if (!tensor || need < 0 || !withinKernelLimits(tensor->shape)) return false;
  if (need > 0 && shapeFloats(tensor->shape) < static_cast<uint64_t>(need)) return false;
  if (!data) return true;
  *data = static_cast<float *>(tensorData(tensor));
  return need == 0 || *data;
}

// Gives the float count of a shape in its layout, capped at 2^62. The blocked layout rounds
// channels up to 16: (2, 20, 7, 7) takes 1960 floats plain and 2 * 32 * 49 = 3136 blocked. Callers
// treat a negative result as a refusal, which floats does by itself.
int64_t RegionKernel::stored(int64_t n, int64_t c, int64_t h, int64_t w, bool blocked) {
  const int64_t e[4] = {n, c, h, w};
  return storedFloats(e, blocked, int64_t{1} << 62);
}

// Accepts one ROI per row with at least minValues values, and only extents of 1 after that: with a
// minimum of 5, (8, 5, 1, 1) fits and (8, 5, 2, 1) does not. Zero ROIs fit.
bool roiTensorFits(const TensorImp *rois, int64_t minValues) {
  if (!rois || rois->shape.dimCount < 2) return false;
  const TensorShape &s = rois->shape;
  // kMaxDims also bounds the loop, so a larger dimCount cannot lead it past the extents.
  for (int i = 2; i < s.dimCount && i < kMaxDims; ++i)
    if (s.dims[i] != 1) return false;
  return s.dims[0] >= 0 && s.dims[1] >= minValues;
}

namespace {

// What a pooling class hands its entry: extents in the entries' 32 bits and the data.
struct RegionCall {
  // R is the number of ROIs and L the values stored per ROI, both taken from the ROI tensor's
  // first two extents.
  int32_t n, c, h, w, R, L;
  float *features, *rois, *out;
};

// Features (n, c, h, w), ROIs (R, L, 1, 1) of at least minValues and an output of
// R x outChannels x ph x pw in the layout; the map must have cells wherever a ROI is read.
// Without call, the shapes alone (at reshape, before buffers exist). 0 or -11.
int32_t regionCall(TensorImp *features, TensorImp *rois, TensorImp *out, int64_t minValues,
                   int64_t outChannels, int64_t ph, int64_t pw, bool blocked, RegionCall *call) {
  if (!features || !rois || !out || !roiTensorFits(rois, minValues)) return -11;
  const TensorShape &f = features->shape;
  const int64_t R = rois->shape.dims[0], L = rois->shape.dims[1];
  if (f.dimCount != 4 || ph < 1 || pw < 1) return -11;
  // With no ROIs an empty map is accepted, since nothing will be read from it. A channel extent of
  // 0 passes in either case.
  if (R > 0 && (f.dims[0] < 1 || f.dims[1] < 0 || f.dims[2] < 1 || f.dims[3] < 1)) return -11;
  // The ROI rows follow the layout too: 3 ROIs of 5 values take 15 floats plain and 48 blocked.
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
  // Filled only on success; after -11 the caller's struct is untouched and must not be read.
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
  // The shape has to be set first because regionCall measures the output by it. If that check then
  // fails, the output keeps the new shape.
  setTensorShape4d(out, rois->shape.dims[0], channels, ph, pw);
  return regionCall(features, rois, out, minValues, channels, ph, pw, blocked, nullptr);
}

// The workspace buffer when it holds bytes; null otherwise.
void *workspaceOf(KernelImp &k, uint64_t bytes) {
  Buffer *b = static_cast<Buffer *>(k.workspaceBuffer);
  // A request for 0 bytes returns whatever pointer there is, possibly null, so the caller must
  // decide whether null is acceptable.
  if (bytes == 0) return b ? b->data : nullptr;
  return b && b->data && b->size >= bytes ? b->data : nullptr;
}

}  // namespace

roialign_nchw_kernel::~roialign_nchw_kernel() = default;

int32_t roialign_nchw_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadFields(data, size, &pooled_h, &pooled_w, &spatial_scale);
}

int32_t roialign_nchw_kernel::reshape() {
  TensorImp *f = input(0);
  // A missing map passes 0 channels just to avoid the dereference; reshapeRegions then refuses the
  // null pointer itself.
  return reshapeRegions(*this, f, input(1), output(0), 5, f ? f->shape.dims[1] : 0, pooled_h,
                        pooled_w, false);
}

int32_t roialign_nchw_kernel::execute() {
  RegionCall c;
  TensorImp *f = input(0);
  if (!f || regionCall(f, input(1), output(0), 5, f->shape.dims[1], pooled_h, pooled_w, false,
                       &c) != 0)
    return -11;
  // The entry also gets the output's element count: 2 ROIs, 256 channels and a 7 x 7 grid make
  // 25088.
  roialign_fp32_nchw(c.features, c.rois, c.R, c.n, c.c, c.h, c.w, c.R * c.c * pooled_h * pooled_w,
                     spatial_scale, pooled_h, pooled_w, c.out, nullptr, nullptr, c.L);
  return 0;
}

roialignpooling_nchw_kernel::~roialignpooling_nchw_kernel() = default;
roialignpooling_n16chw_kernel::~roialignpooling_n16chw_kernel() = default;
roialignpoolingpod_nchw_kernel::~roialignpoolingpod_nchw_kernel() = default;
roialignpoolingpod_n16chw_kernel::~roialignpoolingpod_n16chw_kernel() = default;

// Every bin takes sample_num x sample_num samples whatever its size: more along a side than the
// map has pixels adds only work (the map's plane bounds what one bin can tell apart).
int32_t AlignPoolingKernel::checkSamples(const TensorImp *features) const {
  if (!features || features->shape.dimCount != 4) return 0;  // the shapes are refused elsewhere
  const int64_t h = features->shape.dims[2], w = features->shape.dims[3];
  // Both sides must hold: a sample_num of 14 passes on a 14 x 14 map but is refused on 14 x 7.
  if (sample_num <= h && sample_num <= w) return 0;
  YEW_LOG(4, owner ? owner->sink : nullptr)
      << (pod_ ? "roialignpoolingpod" : "roialignpooling") << ": sample_num " << sample_num
      << " is above the feature map's " << h << "x" << w << " pixels";
  return -4;
}

// The sample test here covers an input that already has its four extents. Without one checkSamples
// returns 0, and reshape repeats the test once the shape is known.
int32_t AlignPoolingKernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  const int32_t code = loadFields(data, size, &pooled_h, &pooled_w, &spatial_scale, &sample_num);
  return code != 0 ? code : checkSamples(input(0));
}

int32_t AlignPoolingKernel::reshape() {
  TensorImp *f = input(0);
  if (checkSamples(f) != 0) return -11;
  // The pod variant accepts ROI rows from 4 values up, the other from 5; execute must use the same
  // minimum.
  return reshapeRegions(*this, f, input(1), output(0), pod_ ? 4 : 5, f ? f->shape.dims[1] : 0,
                        pooled_h, pooled_w, blocked_);
}

// The size depends on the pooled grid and layout, not on tensor shapes, so the record must be
// loaded first. The pod entries take no workspace, and a size that is not positive is reported as
// 0.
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
  auto *table = static_cast<float *>(workspaceOf(*this, getWorkspaceSize()));
  if (!table) return -11;
  (blocked_ ? roialignpooling_fp32_n16chw : roialignpooling_fp32_nchw)(
      c.features, &c.n, &c.c, &c.h, &c.w, c.rois, &c.R, &c.L, &sample_num, &pooled_h, &pooled_w,
      &spatial_scale, table, c.out);
  return 0;
}

roipooling_nchw_kernel::~roipooling_nchw_kernel() = default;

int32_t roipooling_nchw_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadFields(data, size, &pooled_h, &pooled_w, &spatial_scale);
}

int32_t roipooling_nchw_kernel::reshape() {
  TensorImp *f = input(0);
  return reshapeRegions(*this, f, input(1), output(0), 5, f ? f->shape.dims[1] : 0, pooled_h,
                        pooled_w, false);
}

// Reads the output's extents as well as the map's, so reshape must run first to give the size that
// matches the record.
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
  // Cleared before the checks so that a refused run leaves no pointer from an earlier one.
  workspace = nullptr;
  if (!f || regionCall(f, input(1), output(0), 5, f->shape.dims[1], pooled_h, pooled_w, false,
                       &c) != 0)
    return -11;
  const int32_t count = c.R * c.c * pooled_h * pooled_w;
  // One float is required per output element: 2 ROIs, 3 channels and a 7 x 7 grid give 294 floats,
  // or 1176 bytes.
  workspace = static_cast<float *>(workspaceOf(*this, uint64_t(count) * sizeof(float)));
  // With no output elements a missing workspace is fine.
  if (count > 0 && !workspace) return -11;
  const float alpha = 1.0f, beta = 0.0f;
  roipooling_fp32_nchw(&c.R, &c.n, &count, &c.L, &c.w, &c.h, &c.c, &pooled_w, &pooled_h,
                       &spatial_scale, &alpha, c.features, c.rois, &beta, c.out, workspace);
  return 0;
}

psroipooling_nchw_kernel::~psroipooling_nchw_kernel() = default;

int32_t psroipooling_nchw_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadFields(data, size, &output_dim, &group_size, &spatial_scale, &roi_scale);
}

int32_t psroipooling_nchw_kernel::reshape() {
  TensorImp *f = input(0);
  // Each output channel and bin reads its own input channel.
  const int64_t channels = RegionKernel::stored(output_dim, group_size, group_size, 1);
  // The map must have exactly output_dim * group_size * group_size channels: 21 outputs on a 7 x 7
  // grid need 1029. execute repeats the test because the shape may have changed since.
  if (!f || output_dim < 0 || channels < 0 || f->shape.dims[1] != channels) return -11;
  return reshapeRegions(*this, f, input(1), output(0), 5, output_dim, group_size, group_size,
                        false);
}

uint64_t psroipooling_nchw_kernel::getWorkspaceSize() {
  const int64_t bytes = psroipooling_fp32_nchw_workspace_bytes(&group_size, &group_size);
  return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

int32_t psroipooling_nchw_kernel::execute() {
  RegionCall c;
  TensorImp *f = input(0);
  workspace = nullptr;
  const int64_t channels = RegionKernel::stored(output_dim, group_size, group_size, 1);
  if (!f || channels < 0 || f->shape.dims[1] != channels ||
      regionCall(f, input(1), output(0), 5, output_dim, group_size, group_size, false, &c) != 0)
    return -11;
  // regionCall has already refused a group_size below 1, so widening to unsigned keeps the value.
  // A group_size of 7 needs room for 49 bins.
  const uint64_t bytes = uint64_t(group_size) * uint64_t(group_size) * sizeof(PsRoiBin);
  workspace = workspaceOf(*this, bytes);
  // The bins are required even when there are no ROIs, unlike in roipooling_nchw_kernel.
  if (!workspace) return -11;
  psroipooling_fp32_nchw(&c.n, &c.c, &c.h, &c.w, c.features, c.out, c.rois, workspace, &output_dim,
                         &c.R, &c.L, &group_size, &group_size, &spatial_scale, &roi_scale);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
