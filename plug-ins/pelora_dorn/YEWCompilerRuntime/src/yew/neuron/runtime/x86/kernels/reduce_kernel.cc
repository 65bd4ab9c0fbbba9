// What the reduction classes share: the mean and variance base along an axis and the arg-max /
// arg-min base.
#include "yew/neuron/runtime/x86/generated/norm.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/norm_kernels.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"

namespace yew::neuron::runtime::x86 {

// Reduces a tensor along marked axes to a mean or variance, or picks the top-k largest or smallest
// entries along one axis. Both kernels take their settings from the record first, derive the
// output shape in reshape, and check the shapes again in execute before handing raw float pointers
// to a generated entry. A bad record gives -4; missing tensors or unusable extents give -11. The
// helper here multiplies a half-open range of extents and returns -1 for a negative extent or a
// 64-bit overflow, so callers test its sign.
int64_t productOf(const TensorShape &s, int from, int to) {
  int64_t p = 1;
  for (int i = from; i < to; ++i)
    if (s.dims[i] < 0 || __builtin_mul_overflow(p, s.dims[i], &p)) return -1;
  return p;
}

int32_t ReduceKernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader r(data, size);
  int32_t keep;
  if (!r.read(&keep) || !r.readArray(flags, 4)) return -4;
  keepDims = keep != 0;
  reduceFlags = flags;
  // One run of 1s between 0s: execute reduces what reshape shapes only then.
  int runs = 0;
  // Counts a run where a 1 starts the array or follows a 0: flags 0,1,1,0 give one run and pass,
  // 1,0,1,0 give two and are refused. Four zeros give no run and are accepted.
  for (int i = 0; i < 4; ++i) {
    if (flags[i] != 0 && flags[i] != 1) return -4;
    if (flags[i] == 1 && (i == 0 || flags[i - 1] == 0)) ++runs;
  }
  if (runs > 1) return -4;
  return Kernel::loadPrivateData(r.rest(), r.remaining());
}

// Folds the shape into three factors around the single run of flagged axes. With extents 2,3,4,5
// and flags 0,1,0,0 the results are outer 2, length 3, inner 20. The one-run rule from
// loadPrivateData matters here: a second run would be multiplied into inner as if it were kept.
void ReduceKernel::counts(int64_t *outer, int64_t *length, int64_t *inner) const {
  const TensorShape &s = inputs[0]->shape;
  int i = 0;
  *outer = *length = *inner = 1;
  for (; i < 4 && flags[i] == 0; ++i) *outer *= s.dims[i];
  for (; i < 4 && flags[i] == 1; ++i) *length *= s.dims[i];
  for (; i < 4; ++i) *inner *= s.dims[i];
  // A fifth extent has no flag of its own, so it is never reduced and joins inner.
  if (s.dimCount == 5) *inner *= s.dims[4];
}

int32_t ReduceKernel::reshape() {
  if (inputs.count() < 1 || outputs.count() < 1) return -11;
  const TensorShape &in = inputs[0]->shape;
  if (in.dimCount < 4 || in.dimCount > (variance_ ? 4 : 5)) return -11;
  if (productOf(in, 0, in.dimCount) < 0) return -11;
  int64_t d[5];
  // A reduced axis stays in the shape with extent 1, so 2,3,4,5 with flags 0,0,1,1 becomes
  // 2,3,1,1.
  for (int i = 0; i < in.dimCount; ++i) d[i] = i < 4 && flags[i] == 1 ? 1 : in.dims[i];
  TensorShape &out = outputs[0]->shape;
  if (in.dimCount == 4) {
    setShape4d(out, d[0], d[1], d[2], d[3]);
  } else {
    for (int i = 0; i < 5; ++i) out.dims[i] = d[i];
    out.dimCount = 5;
  }
  return 0;
}

int32_t ReduceKernel::execute() {
  if (inputs.count() < 1 || outputs.count() < 1) return -11;
  const TensorShape &in = inputs[0]->shape;
  if (in.dimCount < 4 || in.dimCount > (variance_ ? 4 : 5)) return -11;
  // The full product is tested before counts runs, because counts multiplies without overflow
  // checks.
  const int64_t all = productOf(in, 0, in.dimCount);
  if (all < 0) return -11;
  int64_t outer, length, inner;
  counts(&outer, &length, &inner);
  const float *src = tensorFloats(inputs[0], all);
  // The length factor is gone from the output, so outer * inner floats are enough.
  float *dst = tensorFloats(outputs[0], outer * inner);
  if (!src || !dst) return -11;
  (variance_ ? variance_fp32 : mean_fp32)(outer, length, inner, src, dst);
  return 0;
}

int32_t ArgKernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader r(data, size);
  int32_t values;
  if (!r.read(&values) || !r.read(&axis) || !r.read(&topK)) return -4;
  outMaxVal = values != 0;
  // The entries index the extents by axis and size their selection by top-k.
  if (axis < 0 || axis > 3 || topK < 0) return -4;
  return Kernel::loadPrivateData(r.rest(), r.remaining());
}

int32_t ArgKernel::reshape() {
  if (inputs.count() < 1 || outputs.count() < 1) return -11;
  const TensorShape &in = inputs[0]->shape;
  // A top-k past the line runs the selection past the filled pairs of the workspace.
  if (axis < 0 || axis > 3 || topK > in.dims[axis]) return -11;
  int64_t d[4] = {in.dims[0], in.dims[1], in.dims[2], in.dims[3]};
  // Only the chosen axis changes: 1,5,4,4 with axis 1 and top-k 2 becomes 1,2,4,4.
  d[axis] = topK;
  setShape4d(outputs[0]->shape, d[0], d[1], d[2], d[3]);
  // A second output only gets a one-element shape; execute writes output 0 alone.
  if (outputs.count() == 2) setShape4d(outputs[1]->shape, 1, 1, 1, 1);
  return 0;
}

// The request depends on the extent along the axis alone, so input 0 needs its shape first. A
// missing input or an axis or extent out of range asks for 0 bytes.
uint64_t ArgKernel::getWorkspaceSize() {
  if (inputs.count() < 1 || axis < 0 || axis > 3) return 0;
  const int64_t extent = inputs[0]->shape.dims[axis];
  if (extent < 0 || extent > INT32_MAX) return 0;
  return uint64_t(max_ ? argmax_fp32_workspace_bytes(extent) : argmin_fp32_workspace_bytes(extent));
}

int32_t ArgKernel::execute() {
  if (inputs.count() < 1 || outputs.count() < 1 || axis < 0 || axis > 3) return -11;
  const TensorShape &s = inputs[0]->shape;
  int64_t e[4], d[4];
  for (int i = 0; i < 4; ++i) {
    if (s.dims[i] < 0 || s.dims[i] > INT32_MAX) return -11;
    e[i] = d[i] = s.dims[i];
  }
  if (topK > e[axis]) return -11;
  d[axis] = topK;
  const int64_t all = storedFloats(e, false);
  // Bounding each extent is not enough, since the product of four 32-bit extents can still exceed
  // 32 bits.
  if (all < 0 || all > INT32_MAX) return -11;
  const float *src = tensorFloats(inputs[0], all);
  float *dst = tensorFloats(outputs[0], storedFloats(d, false));
  auto *ws = reinterpret_cast<value_index_pair_t *>(workspaceFloats(*this, 8 * e[axis]));
  if (!src || !dst || !ws) return -11;
  (max_ ? argmax_fp32 : argmin_fp32)(src, e, outMaxVal, topK, true, axis, ws, dst);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
