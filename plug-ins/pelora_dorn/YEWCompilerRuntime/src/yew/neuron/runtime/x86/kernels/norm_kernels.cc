// The normalisation and scale classes: batch_norm, bn, scale, scales, group, instance and
// layer normalisation and LRN.
#include "yew/neuron/runtime/x86/kernels/norm_kernels.h"

#include <initializer_list>

#include "yew/neuron/runtime/runtime.h"
#include "yew/neuron/runtime/x86/generated/norm.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"

namespace yew::neuron::runtime::x86 {

namespace nm = norm;

namespace {

// Whether every array holds at least one value per channel of input 0.
bool holdsChannels(const KernelImp &k, std::initializer_list<const ConstantFloats *> arrays) {
  if (k.inputs.count() < 1) return false;
  const int64_t c = k.inputs[0]->shape.dims[1];
  if (c < 0) return false;
  // The count test is one-sided: 16 stored values serve 10 channels, while 8 do not.
  for (const ConstantFloats *a : arrays)
    if (!a->data || uint64_t(c) > a->count) return false;
  return true;
}

}  // namespace

// Without an input or with a negative extent the answer is 0, so the loaders below look their
// constants up with no required count.
uint64_t NormKernel::storedChannels() const {
  if (inputs.count() < 1 || inputs[0]->shape.dims[1] < 0) return 0;
  return static_cast<uint64_t>(inputs[0]->shape.dims[1]);
}

bool NormKernel::resolve(uint32_t index, ConstantFloats *out, uint64_t need) const {
  if (!owner) return false;
  // The two lookups differ only in whether the required count goes along. Callers still compare
  // the returned count with what they read.
  const ConstantData d = need ? owner->getConstantData32(index, need) : owner->getConstantData32(index);
  if (!d.data) return false;
  out->data = static_cast<const float *>(d.data);
  out->count = d.count;
  return true;
}

// ---- batch_norm

int32_t BatchNormKernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader r(data, size);
  uint32_t meanIndex, varianceIndex;
  // The reads run in the record's field order and stop at the first that fails, so reordering them
  // would change which bytes each field gets.
  if (!r.read(&meanIndex) || !r.read(&varianceIndex) || !r.read(&epsilon) || !r.read(&unused))
    return -4;
  const uint64_t c = storedChannels();
  if (!resolve(meanIndex, &mean, c) || !resolve(varianceIndex, &variance, c)) return -4;
  return Kernel::loadPrivateData(r.rest(), r.remaining());
}

int32_t BatchNormKernel::reshape() {
  // The constants were looked up against the shape known at load; this holds them against the
  // current one before the base reshape runs.
  if (!holdsChannels(*this, {&mean, &variance})) return -11;
  return Kernel::reshape();
}

int32_t BatchNormKernel::execute() {
  const nm::NormRow *row = nm::widestRow(blocked_ ? "batch_norm_nchw16" : "batch_norm_nchw", isaMask);
  if (!row) return 0;
  Operands4d o;
  // operands4d fills o with the extents and data pointers passed on below, so it has to succeed
  // before the entry is called.
  if (!operands4d(*this, blocked_, &o) || !holdsChannels(*this, {&mean, &variance})) return -11;
  nm::entryOf<void(*) YNCR_NORM_ARGS_batch_norm>(*row)(&o.d[0], &o.d[1], &o.d[2], &o.d[3], o.in,
                                                      &epsilon, mean.data, variance.data, o.out);
  return 0;
}

// ---- bn

int32_t BnKernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader r(data, size);
  uint32_t mi, vi, si, bi;
  int32_t global;
  if (!r.read(&mi) || !r.read(&vi) || !r.read(&si) || !r.read(&bi) || !r.read(&epsilon) ||
      !r.read(&global) || !r.read(&unused))
    return -4;
  // Any nonzero value selects global statistics. The mode decides which constants are looked up,
  // what reshape checks and whether a workspace is needed.
  useGlobalStats = global != 0;
  const uint64_t c = storedChannels();
  if (useGlobalStats && (!resolve(mi, &mean, c) || !resolve(vi, &variance, c))) return -4;
  if (!resolve(si, &scale, c) || !resolve(bi, &bias, c)) return -4;
  return Kernel::loadPrivateData(r.rest(), r.remaining());
}

int32_t BnKernel::reshape() {
  const bool held = useGlobalStats ? holdsChannels(*this, {&mean, &variance, &scale, &bias})
                                   : holdsChannels(*this, {&scale, &bias});
  if (!held) return -11;
  return Kernel::reshape();
}

namespace {

// The batch statistics' workspace for input 0's channels; -1 for a channel count the entries'
// int32 arithmetic cannot hold.
int64_t statisticsBytes(const KernelImp &k, bool blocked) {
  if (k.inputs.count() < 1) return -1;
  const int64_t c = k.inputs[0]->shape.dims[1];
  // Checked before the narrowing below, which would otherwise change a larger count.
  if (c < 0 || c > INT32_MAX - 15) return -1;
  const int32_t c32 = int32_t(c);
  return blocked ? bn_fp32_n16chw_workspace_bytes(&c32) : bn_fp32_nchw_workspace_bytes(&c32);
}

}  // namespace

uint64_t BnKernel::getWorkspaceSize() {
  const int64_t bytes = useGlobalStats ? 0 : statisticsBytes(*this, blocked_);
  // The size is unsigned, so the -1 of a refused count must not be cast: it would ask for an
  // enormous workspace.
  return bytes < 0 ? 0 : uint64_t(bytes);
}

int32_t BnKernel::execute() {
  Operands4d o;
  if (!operands4d(*this, blocked_, &o)) return -11;
  // The stored mean and variance feed the first branch, which returns without touching the
  // workspace. The second passes neither and hands the entry a workspace instead.
  if (useGlobalStats) {
    if (!holdsChannels(*this, {&mean, &variance, &scale, &bias})) return -11;
    (blocked_ ? bn_fp32_n16chw_global_stats : bn_fp32_nchw_global_stats)(
        &o.d[0], &o.d[1], &o.d[2], &o.d[3], o.in, &epsilon, mean.data, variance.data, scale.data,
        bias.data, o.out);
    return 0;
  }
  if (!holdsChannels(*this, {&scale, &bias})) return -11;
  const int64_t bytes = statisticsBytes(*this, blocked_);
  float *ws = bytes < 0 ? nullptr : workspaceFloats(*this, bytes);
  if (!ws) return -11;
  (blocked_ ? bn_fp32_n16chw_batch_stats : bn_fp32_nchw_batch_stats)(
      &o.d[0], &o.d[1], &o.d[2], &o.d[3], o.in, &epsilon, scale.data, bias.data, ws, o.out);
  return 0;
}

// ---- scale

int32_t ScaleKernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader r(data, size);
  int32_t si, bi;
  if (!r.read(&si) || !r.read(&bi) || !r.read(&axis) || !r.read(&numAxes)) return -4;
  // Past four dims the products would read outside the extents.
  if (axis < 0 || axis > 4 || numAxes < 0) return -4;
  // Both constants pass through this one temporary and only pointer and count are kept. They are
  // looked up without a required count; reshape and execute compare the counts later.
  ConstantFloats c;
  if (si != -1) {
    if (!resolve(uint32_t(si), &c)) return -4;
    scaleData = c.data;
    scaleCount = c.count;
  } else if (inputs.count() != 2) {
    return -4;  // the entries need a scale and nothing would give one
  }
  if (bi != -1) {
    if (!resolve(uint32_t(bi), &c)) return -4;
    biasData = c.data;
    biasCount = c.count;
    hasBias = true;
  }
  return Kernel::loadPrivateData(r.rest(), r.remaining());
}

int64_t ScaleKernel::channels() const {
  if (inputs.count() < 1) return -1;
  // When blocked, output 0's extent is preferred because the entry walks the output; input 0
  // stands in while there is no output.
  const TensorShape &s = (blocked_ && outputs.count() > 0 ? outputs[0] : inputs[0])->shape;
  if (blocked_) return s.dims[1];
  int64_t c = 1;
  const int end = numAxes > 4 - axis ? 4 : axis + numAxes;
  for (int i = axis; i < end; ++i) {
    // A zero extent skips the division and makes the product 0. Later extents are still examined,
    // so a negative one after it gives -1.
    if (s.dims[i] < 0 || (s.dims[i] != 0 && c > INT32_MAX / s.dims[i])) return -1;
    c *= s.dims[i];
  }
  return c;
}

const float *ScaleKernel::scaleFor(int64_t need) const {
  if (inputs.count() == 2) return tensorFloats(inputs[1], need);
  return uint64_t(need) <= scaleCount ? scaleData : nullptr;
}

int32_t ScaleKernel::reshape() {
  const int32_t code = Kernel::reshape();
  // Taken after the base reshape, since the blocked layout reads output 0's shape here.
  const int64_t c = channels();
  if (code != 0) return code;
  if (c < 0 || (inputs.count() != 2 && uint64_t(c) > scaleCount) ||
      (hasBias && uint64_t(c) > biasCount))
    return -11;
  return 0;
}

int32_t ScaleKernel::execute() {
  Operands4d o;
  const int64_t c = channels();
  if (!operands4d(*this, blocked_, &o) || c < 0) return -11;
  const float *s = scaleFor(c);
  if (!s || (hasBias && uint64_t(c) > biasCount)) return -11;
  if (inputs.count() == 2) scaleData = s;  // input 1 stands for the constant at every call
  const float *b = hasBias ? biasData : nullptr;
  if (blocked_) {
    const TensorShape &out = outputs[0]->shape;
    for (int i = 0; i < 4; ++i)
      if (out.dims[i] != o.e[i]) return -11;  // the entry walks output 0's extents
    // The blocked entry takes height and width as one extent, so 4 x 5 becomes 20.
    const int32_t spatial = o.d[2] * o.d[3];
    scale_fp32_nchw16(o.in, s, b, &o.d[0], &o.d[1], &spatial, o.out);
    return 0;
  }
  int64_t outer = 1, inner = 1;
  for (int i = 0; i < axis && i < 4; ++i) outer *= o.e[i];
  // If the scaled axes reach the last dim, the loop starts at 4 and inner stays 1.
  for (int i = numAxes > 4 - axis ? 4 : axis + numAxes; i < 4; ++i) inner *= o.e[i];
  const int32_t ou = int32_t(outer), ch = int32_t(c), in = int32_t(inner);
  scale_fp32_nchw(o.in, s, b, &ou, &ch, &in, o.out);
  return 0;
}

// ---- scales

int32_t scales_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader r(data, size);
  // The scale and bias are stored in the record itself rather than as indices of constants, so no
  // lookup or channel check follows.
  if (!r.read(&scale) || !r.read(&bias)) return -4;
  return Kernel::loadPrivateData(r.rest(), r.remaining());
}

int32_t scales_kernel::execute() {
  int64_t count;
  const float *in;
  float *out;
  // The tensor is treated as one run of count values, since the same scale and bias apply
  // throughout. A failure code from flatOperands is returned unchanged.
  const int32_t code = flatOperands(*this, &count, &in, &out);
  if (code != 0) return code;
  scales_fp32(in, out, &count, &scale, &bias);
  return 0;
}

// ---- group normalisation

int32_t group_norm_nchw_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader r(data, size);
  uint32_t si, bi;
  int32_t f;
  if (!r.read(&si) || !r.read(&bi) || !r.read(&epsilon) || !r.read(&unused) || !r.read(&f) ||
      !r.read(&group))
    return -4;
  flag = f != 0;
  if (group < 1) return -4;  // the channels per group divide by it
  // Scale and bias are held per channel, not per group: 32 channels in 4 groups still need 32
  // values of each.
  const uint64_t c = storedChannels();
  if (!resolve(si, &scale, c) || !resolve(bi, &bias, c)) return -4;
  return Kernel::loadPrivateData(r.rest(), r.remaining());
}

int32_t group_norm_nchw_kernel::reshape() {
  if (!holdsChannels(*this, {&scale, &bias})) return -11;
  return Kernel::reshape();
}

int32_t group_norm_nchw_kernel::execute() {
  const nm::NormRow *row = nm::widestRow("group_norm", isaMask);
  Operands4d o;
  if (!row || !operands4d(*this, false, &o) || !holdsChannels(*this, {&scale, &bias})) return -11;
  // The entry takes its extents and epsilon by value, unlike the batch_norm entry, which takes
  // their addresses.
  nm::entryOf<void(*) YNCR_NORM_ARGS_group_norm>(*row)(o.in, o.d[0], o.d[1], o.d[2], o.d[3], true,
                                                      epsilon, group, scale.data, bias.data, o.out);
  return 0;
}

// ---- instance normalisation

int32_t instance_norm_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader r(data, size);
  uint32_t si, bi;
  int32_t a;
  // Here the unused field comes before epsilon, the reverse of the group normalisation record.
  if (!r.read(&si) || !r.read(&bi) || !r.read(&unused) || !r.read(&epsilon) || !r.read(&a))
    return -4;
  affine = a != 0;
  const uint64_t c = storedChannels();
  // Both constants are looked up whatever affine says, so a record with affine 0 still has to name
  // two that exist.
  if (!resolve(si, &scale, c) || !resolve(bi, &bias, c)) return -4;
  return Kernel::loadPrivateData(r.rest(), r.remaining());
}

int32_t instance_norm_kernel::reshape() {
  if (!holdsChannels(*this, {&scale, &bias})) return -11;
  return Kernel::reshape();
}

int32_t instance_norm_kernel::execute() {
  Operands4d o;
  if (!operands4d(*this, false, &o) || !holdsChannels(*this, {&scale, &bias})) return -11;
  // The extents go in as height, width, channels, batch, and the output comes before them. The
  // four share a type, so a swapped pair would still compile.
  instance_norm_fp32(o.in, o.out, o.d[2], o.d[3], o.d[1], o.d[0], scale.data, bias.data, epsilon,
                     affine ? 1 : 0);
  return 0;
}

// ---- layer normalisation

int32_t layernorm_nchw_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader r(data, size);
  int32_t a;
  uint32_t si, bi;
  if (!r.read(&a) || !r.read(&axis) || !r.read(&epsilon) || !r.read(&si) || !r.read(&bi))
    return -4;
  affine = a != 0;
  if (axis < 0) return -4;  // the extents before it would be read from outside the dims
  // Looked up without a required count, because the values needed follow the extents from axis on
  // rather than the channels. Without affine the indices are ignored.
  if (affine && (!resolve(si, &scale) || !resolve(bi, &bias))) return -4;
  return Kernel::loadPrivateData(r.rest(), r.remaining());
}

// Splits the four extents at axis: 2, 3, 4, 5 with axis 2 gives outer 6 and inner 20. Axis 0 puts
// all of them in inner, and an axis of 4 or more leaves inner at 1. The caller must have made sure
// input 0 exists.
bool layernorm_nchw_kernel::rows(int64_t *outer, int64_t *inner) const {
  const TensorShape &s = inputs[0]->shape;
  *outer = *inner = 1;
  for (int i = 0; i < 4; ++i) {
    int64_t &p = i < axis ? *outer : *inner;
    // The product is stored through p even when it overflows, so outer and inner mean nothing
    // after a false return.
    if (s.dims[i] < 0 || __builtin_mul_overflow(p, s.dims[i], &p)) return false;
  }
  return true;
}

int32_t layernorm_nchw_kernel::reshape() {
  if (inputs.count() < 1) return -11;
  int64_t outer, inner;
  if (!rows(&outer, &inner)) return -11;
  // Scale and bias hold one value per position of the inner block, so inner 20 needs at least 20
  // of each.
  if (affine && (uint64_t(inner) > scale.count || uint64_t(inner) > bias.count)) return -11;
  return Kernel::reshape();
}

int32_t layernorm_nchw_kernel::execute() {
  if (!checkIsa(isa::sse)) return -10;
  Operands4d o;
  if (!operands4d(*this, false, &o)) return -11;
  int64_t outer, inner;
  if (!rows(&outer, &inner)) return -11;
  if (affine && (uint64_t(inner) > scale.count || uint64_t(inner) > bias.count)) return -11;
  // Null pointers go with a false affine, when scale and bias were never looked up.
  layernorm_fp32_nchw_sse(o.in, affine ? scale.data : nullptr, affine ? bias.data : nullptr, o.out,
                          &outer, &inner, affine, epsilon);
  return 0;
}

// ---- LRN

int32_t lrn_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader r(data, size);
  if (!r.read(&localSize) || !r.read(&alpha) || !r.read(&beta) || !r.read(&k) || !r.read(&unused))
    return -4;
  // Without a window the squares of the last channel land past the squares area.
  if (localSize < 1) return -4;
  return Kernel::loadPrivateData(r.rest(), r.remaining());
}

namespace {

// The LRN workspace in 64 bits; -1 when its int32 products (or the element count) overflow.
int64_t lrnBytes(const TensorShape &s, int32_t localSize) {
  // With each extent within int32, the sum of localSize and the channels below cannot overflow its
  // 64 bits.
  for (int i = 0; i < 4; ++i)
    if (s.dims[i] < 0 || s.dims[i] > INT32_MAX) return -1;
  int64_t hw, squares, nc, energies;
  // The tests run left to right and stop at the first overflow, so later ones use only finished
  // products. The squares area has localSize - 1 planes more than there are channels.
  if (__builtin_mul_overflow(s.dims[2], s.dims[3], &hw) ||
      __builtin_mul_overflow(localSize + s.dims[1] - 1, hw, &squares) ||
      __builtin_mul_overflow(s.dims[0], s.dims[1], &nc) ||
      __builtin_mul_overflow(nc, hw, &energies) || squares > INT32_MAX || energies > INT32_MAX)
    return -1;
  // Four bytes a float, for the squares and two areas the size of the tensor. For 1 x 3 x 4 x 5
  // and localSize 5: squares 7 * 20 = 140, energies 60, so 4 * (140 + 120) = 1040 bytes.
  return 4 * (squares + 2 * energies);
}

}  // namespace

int32_t lrn_kernel::reshape() {
  if (inputs.count() < 1) return -11;
  // Oversized shapes are refused here because getWorkspaceSize can only report them as 0.
  if (lrnBytes(inputs[0]->shape, localSize) < 0) return -11;
  return Kernel::reshape();
}

uint64_t lrn_kernel::getWorkspaceSize() {
  if (inputs.count() < 1) return 0;
  const int64_t bytes = lrnBytes(inputs[0]->shape, localSize);
  return bytes < 0 ? 0 : uint64_t(bytes);
}

int32_t lrn_kernel::execute() {
  Operands4d o;
  if (!operands4d(*this, false, &o)) return -11;
  // Worked out again from the current shape, so the workspace is checked against what this run
  // will use.
  const int64_t bytes = lrnBytes(inputs[0]->shape, localSize);
  float *ws = bytes < 0 ? nullptr : workspaceFloats(*this, bytes);
  if (!ws) return -11;
  // Height and width go in as one extent, matching the planes of height times width that lrnBytes
  // counts.
  lrn_fp32(o.d[0], o.d[1], o.d[2] * o.d[3], o.in, localSize, alpha, beta, k, ws, o.out);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
