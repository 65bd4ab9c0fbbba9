// Bilinear resampling to the output size of its record, on both layouts.
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

#include "yew/common/logger.h"
#include "yew/neuron/runtime/runtime.h"
#include "yew/neuron/runtime/x86/generated/interp.h"

namespace yew::neuron::runtime::x86 {

// Positive pads would sample rows and columns outside the stored plane.
int32_t interp_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadValidFields(data, size, [&] { return padBeg <= 0 && padEnd <= 0; }, &width, &height,
                         &zoomFactor, &shrinkFactor, &padBeg, &padEnd, &alignCorners, &sizeMode);
}

int32_t interp_kernel::reshape() {
  int64_t d[4];
  if (inputDims(d) != 0) return -11;
  // The pads are zero or negative here, so they crop: height 10 with pads -1 and -2 leaves 7 rows.
  // The same two pads apply to both axes.
  const int64_t effH = d[2] + padBeg + padEnd, effW = d[3] + padBeg + padEnd;
  if (effH < 1 || effW < 1) return -11;  // a crop that leaves no window
  int64_t oh, ow;
  // A second input overrides sizeMode and the record's size; only its shape is read, not its data.
  if (inputs.count() >= 2) {
    oh = inputs[1]->shape.dims[2];
    ow = inputs[1]->shape.dims[3];
  } else if (sizeMode == 0) {
    oh = height;
    ow = width;
  } else if (sizeMode == 1) {
    // Each gap between neighbouring rows is split into zoomFactor steps: 4 rows at zoom 2 become 4
    // + 3 * 1 = 7.
    oh = effH + (effH - 1) * (static_cast<int64_t>(zoomFactor) - 1);
    ow = effW + (effW - 1) * (static_cast<int64_t>(zoomFactor) - 1);
  } else {
    if (shrinkFactor == 0) return -11;
    // The inverse of the zoom: 7 rows at shrink 2 become 6 / 2 + 1 = 4. The zero test above guards
    // this division.
    oh = (effH - 1) / shrinkFactor + 1;
    ow = (effW - 1) / shrinkFactor + 1;
  }
  return setOutput(0, d[0], d[1], oh, ow);
}

int32_t interp_kernel::execute() {
  int64_t d[4];
  if (inputDims(d) != 0) return -11;
  const uint32_t format = inputs[0]->shape.dataFormat;
  const bool blocked = format == kFormatN16chw;
  if (format != kFormatNchw && !blocked) return 0;
  // The blocked layout has entries for just these two levels, while the plain entry below runs
  // without a level check.
  if (blocked && !checkIsa(isa::isa4096) && !checkIsa(isa::avx_fma)) {
    YEW_LOG(4, owner ? owner->sink : nullptr) << "unsupported isa";
    return -10;
  }
  const int64_t *o = outputs[0]->shape.dims;
  // The batch and channels come from the input and the plane from the output; the test below
  // requires the output's first two extents to equal the input's.
  const int64_t out[4] = {d[0], d[1], o[2], o[3]};
  const float *src;
  float *dst;
  // The shapes are tested again because they are read afresh here and may differ from those
  // reshape saw. operands comes last in the chain, so it runs only once the window and extents
  // have passed.
  if (d[2] + padBeg + padEnd < 1 || d[3] + padBeg + padEnd < 1 || padBeg > 0 || padEnd > 0 ||
      o[0] != d[0] || o[1] != d[1] || operands(d, blocked, out, blocked, &src, &dst) != 0)
    return -11;
  int32_t e[4], f[4];
  narrow(d, e);
  narrow(out, f);
  if (!blocked) {
    interp_fp32_nchw(src, &e[0], &e[1], &e[2], &e[3], &f[2], &f[3], &padBeg, &padEnd,
                     alignCorners != 0, dst);
  } else if (checkIsa(isa::isa4096)) {
    interp_fp32_n16chw_isa4096(src, e[0], e[1], e[2], e[3], f[2], f[3], padBeg, padEnd,
                               alignCorners != 0, dst, nullptr);
  } else {
    interp_fp32_n16chw_fma(src, &e[0], &e[1], &e[2], &e[3], &f[2], &f[3], &padBeg, &padEnd,
                           alignCorners != 0, dst);
  }
  return 0;
}

uint64_t interp_kernel::getWorkspaceSize() {
  // Only the isa4096 blocked path has a computed size; every other case reports a flat 64 bytes.
  // The size depends on output 0's height and width, so reshape has to run before this.
  if (checkIsa(isa::isa4096) && inputs.count() > 0 && outputs.count() > 0 &&
      inputs[0]->shape.dataFormat == kFormatN16chw) {
    const TensorShape &i = inputs[0]->shape, &o = outputs[0]->shape;
    return static_cast<uint64_t>(interp_fp32_workspace_bytes_isa4096(
        static_cast<int32_t>(i.dims[2]), static_cast<int32_t>(i.dims[3]),
        static_cast<int32_t>(o.dims[2]), static_cast<int32_t>(o.dims[3]), padBeg, padEnd,
        alignCorners != 0));
  }
  return 64;
}

}  // namespace yew::neuron::runtime::x86
