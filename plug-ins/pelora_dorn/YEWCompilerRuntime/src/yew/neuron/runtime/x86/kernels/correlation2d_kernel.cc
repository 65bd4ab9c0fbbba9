// Feature correlation: input 1 (the data) correlated, valid and stride 1, with input 0 as a
// bank of filters, one filter set per group of images.
#include "yew/neuron/runtime/x86/generated/matmul.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/product_kernels.h"

namespace yew::neuron::runtime::x86 {

// Validates a pair of 4-d shapes, derives the output shape and scratch size from them, and passes
// the arithmetic to a generated routine picked by CPU level. reshape, getWorkspaceSize and execute
// each go through sizes first, so all three work from the same extents and refuse the same inputs.
// The group count read here enters those checks, so it has to be loaded before them.
int32_t correlation2d_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadFields(data, size, &group);
}

// Fills v with the data's four extents in v[0..3] and the filters' in v[4..7]; v is meaningful
// only when this returns true.
bool correlation2d_kernel::sizes(int32_t v[8]) const {
  if (inputs.count() < 2 || group < 1 || group > INT32_MAX) return false;
  if (!extents(inputs[1]->shape, 4, v) || !extents(inputs[0]->shape, 4, v + 4)) return false;
  const int32_t C = v[1], H = v[2], W = v[3], Nf = v[4], Cf = v[5], kh = v[6], kw = v[7];
  // Every divisor present and the filters inside the data.
  if (C < 1 || Nf < 1 || kh < 1 || kw < 1 || kh > H || kw > W) return false;
  // With 256 data channels, 2560 filter channels and group 1, c is 256 and t is 10.
  const int64_t c = C / static_cast<int64_t>(group), t = Cf / C;
  // One slice's filter matrix, column matrix and output in int32 offsets.
  return count32({t, c, kh, kw}) >= 0 && count32({c, kh, kw, H - kh + 1, W - kw + 1}) >= 0 &&
         count32({t, H - kh + 1, W - kw + 1}) >= 0 && count32({c, H, W}) >= 0;
}

int32_t correlation2d_kernel::reshape() {
  int32_t v[8];
  if (outputs.count() < 1 || !sizes(v)) return -11;
  // A 29x29 plane under 6x6 filters gives 24x24; the channel product is formed in 64 bits.
  setShape4d(outputs[0]->shape, v[0], int64_t{v[5] / v[1]} * group, v[2] - v[6] + 1,
             v[3] - v[7] + 1);
  return 0;
}

// Zero stands for refused shapes as well as for no usable level; execute tells them apart as -11
// and -10.
uint64_t correlation2d_kernel::getWorkspaceSize() {
  int32_t v[8];
  if (!sizes(v)) return 0;
  const uint64_t level = gemmLevel();
  if (level == 0) return 0;
  return static_cast<uint64_t>(atLevel(level, correlation2d_fp32_workspace_bytes_isa4096,
                                       correlation2d_fp32_workspace_bytes_fma,
                                       correlation2d_fp32_workspace_bytes_sse)(
      &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &group));
}

int32_t correlation2d_kernel::execute() {
  const uint64_t level = gemmLevel();
  if (level == 0) return -10;
  int32_t v[8];
  if (outputs.count() < 1 || !sizes(v)) return -11;
  const int64_t t = v[5] / v[1];
  const float *X = tensorFloats(inputs[1], countOf({v[0], v[1], v[2], v[3]}));
  const float *F = tensorFloats(inputs[0], countOf({v[4], v[5], v[6], v[7]}));
  // The count comes from the inputs again, not from the shape reshape stored.
  float *out = tensorFloats(outputs[0], countOf({v[0], t, group, v[2] - v[6] + 1, v[3] - v[7] + 1}));
  void *ws = workspaceOf(static_cast<int64_t>(getWorkspaceSize()));
  if (!X || !F || !out || !ws) return -11;
  return atLevel(level, correlation2d_fp32_isa4096, correlation2d_fp32_fma, correlation2d_fp32_sse)(
      X, F, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &group, ws, out);
}

}  // namespace yew::neuron::runtime::x86
