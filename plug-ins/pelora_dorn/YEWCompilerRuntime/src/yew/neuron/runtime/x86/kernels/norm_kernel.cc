// What the normalisation classes share: the constant arrays held against the channels, and the
// batch_norm, bn and scale bases whose layout classes differ only by the layout.
#include "yew/neuron/runtime/x86/kernels/norm_kernels.h"

#include <initializer_list>

#include "yew/neuron/runtime/runtime.h"
#include "yew/neuron/runtime/x86/generated/norm.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"

namespace yew::neuron::runtime::x86 {

namespace nm = norm;

// True when each array has data and at least one value per channel of input 0. Longer arrays pass;
// a missing array fails even for zero channels.
bool holdsChannels(const KernelImp &k, std::initializer_list<const ConstantFloats *> arrays) {
  if (k.inputs.count() < 1) return false;
  const int64_t c = k.inputs[0]->shape.dims[1];
  if (c < 0) return false;
  for (const ConstantFloats *a : arrays)
    if (!a->data || uint64_t(c) > a->count) return false;
  return true;
}

// 0 stands for a channel count not known yet, which resolve takes as no required count.
uint64_t NormKernel::storedChannels() const {
  if (inputs.count() < 1 || inputs[0]->shape.dims[1] < 0) return 0;
  return static_cast<uint64_t>(inputs[0]->shape.dims[1]);
}

// Looks a constant up through owner, which must be set before the private data is loaded. A
// nonzero need is passed on with the lookup; out is written only on success.
bool NormKernel::resolve(uint32_t index, ConstantFloats *out, uint64_t need) const {
  if (!owner) return false;
  const ConstantData d = need ? owner->getConstantData32(index, need) : owner->getConstantData32(index);
  if (!d.data) return false;
  out->data = static_cast<const float *>(d.data);
  out->count = d.count;
  return true;
}

int32_t BatchNormKernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader r(data, size);
  uint32_t meanIndex, varianceIndex;
  if (!r.readAll(&meanIndex, &varianceIndex, &epsilon, &unused)) return -4;
  // The input's shape may still be unknown or change after loading, so reshape and execute hold
  // the arrays against the channels again.
  const uint64_t c = storedChannels();
  if (!resolve(meanIndex, &mean, c) || !resolve(varianceIndex, &variance, c)) return -4;
  return Kernel::loadPrivateData(r.rest(), r.remaining());
}

int32_t BatchNormKernel::reshape() {
  if (!holdsChannels(*this, {&mean, &variance})) return -11;
  return Kernel::reshape();
}

int32_t BatchNormKernel::execute() {
  const nm::NormRow *row = nm::widestRow(blocked_ ? "batch_norm_nchw16" : "batch_norm_nchw", isaMask);
  if (!row) return 0;
  Operands4d o;
  // The shape and the constants are checked on each run, because the entry gets bare pointers and
  // no array lengths.
  if (!operands4d(*this, blocked_, &o) || !holdsChannels(*this, {&mean, &variance})) return -11;
  nm::entryOf<void(*) YNCR_NORM_ARGS_batch_norm>(*row)(&o.d[0], &o.d[1], &o.d[2], &o.d[3], o.in,
                                                      &epsilon, mean.data, variance.data, o.out);
  return 0;
}

int32_t BnKernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader r(data, size);
  uint32_t mi, vi, si, bi;
  int32_t global;
  if (!r.readAll(&mi, &vi, &si, &bi, &epsilon, &global, &unused)) return -4;
  useGlobalStats = global != 0;
  const uint64_t c = storedChannels();
  // The mean and variance indices are read in either mode to keep the record's field order, but
  // are looked up only for global statistics. Batch statistics therefore load even when those two
  // indices name nothing.
  if (useGlobalStats && (!resolve(mi, &mean, c) || !resolve(vi, &variance, c))) return -4;
  if (!resolve(si, &scale, c) || !resolve(bi, &bias, c)) return -4;
  return Kernel::loadPrivateData(r.rest(), r.remaining());
}

int32_t BnKernel::reshape() {
  // Mean and variance are left out in batch mode, where loading never fills them.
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
  // The bound leaves room to add 15 in int32: 2147483632 is the largest count accepted, and 15
  // more is exactly INT32_MAX.
  if (c < 0 || c > INT32_MAX - 15) return -1;
  const int32_t c32 = int32_t(c);
  return blocked ? bn_fp32_n16chw_workspace_bytes(&c32) : bn_fp32_nchw_workspace_bytes(&c32);
}

}  // namespace

uint64_t BnKernel::getWorkspaceSize() {
  // Global statistics need no workspace. A refused channel count is also reported as 0, and
  // execute turns it into -11 when it works the size out again.
  const int64_t bytes = useGlobalStats ? 0 : statisticsBytes(*this, blocked_);
  return bytes < 0 ? 0 : uint64_t(bytes);
}

int32_t BnKernel::execute() {
  Operands4d o;
  if (!operands4d(*this, blocked_, &o)) return -11;
  if (useGlobalStats) {
    if (!holdsChannels(*this, {&mean, &variance, &scale, &bias})) return -11;
    (blocked_ ? bn_fp32_n16chw_global_stats : bn_fp32_nchw_global_stats)(
        &o.d[0], &o.d[1], &o.d[2], &o.d[3], o.in, &epsilon, mean.data, variance.data, scale.data,
        bias.data, o.out);
    return 0;
  }
  if (!holdsChannels(*this, {&scale, &bias})) return -11;
  const int64_t bytes = statisticsBytes(*this, blocked_);
  // The workspace is asked for only with a valid size, so a refused channel count and a missing
  // workspace share the -11 below.
  float *ws = bytes < 0 ? nullptr : workspaceFloats(*this, bytes);
  if (!ws) return -11;
  (blocked_ ? bn_fp32_n16chw_batch_stats : bn_fp32_nchw_batch_stats)(
      &o.d[0], &o.d[1], &o.d[2], &o.d[3], o.in, &epsilon, scale.data, bias.data, ws, o.out);
  return 0;
}

int32_t ScaleKernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader r(data, size);
  int32_t si, bi;
  if (!r.readAll(&si, &bi, &axis, &numAxes)) return -4;
  // Past four dims the products would read outside the extents.
  if (axis < 0 || axis > 4 || numAxes < 0) return -4;
  // A codec entry is decoded only at the count the shape reads (0: the shape is not known yet).
  const int64_t channelCount = channels();
  // channels() multiplies extents picked by axis and numAxes, so it can run only after both are
  // read and bounded. Its -1 and 0 both become a need of 0.
  const uint64_t need = channelCount > 0 ? uint64_t(channelCount) : 0;
  // An index of -1 means no constant. The scale must then come from input 1, which requires
  // exactly two inputs at load time.
  if (si != -1) {
    if (!resolve(uint32_t(si), &scale, need)) return -4;
  } else if (inputs.count() != 2) {
    return -4;  // the entries need a scale and nothing would give one
  }
  if (bi != -1) {
    if (!resolve(uint32_t(bi), &bias, need)) return -4;
    hasBias = true;
  }
  return Kernel::loadPrivateData(r.rest(), r.remaining());
}

// The number of scale values: the stored channel extent when blocked, otherwise the product of
// numAxes extents from axis on. Extents 2, 3, 4, 5 with axis 1 and numAxes 2 give 12; numAxes 0
// gives 1, a single value.
int64_t ScaleKernel::channels() const {
  if (inputs.count() < 1) return -1;
  const TensorShape &s = (blocked_ && outputs.count() > 0 ? outputs[0] : inputs[0])->shape;
  if (blocked_) return s.dims[1];
  int64_t c = 1;
  // Comparing with 4 - axis avoids adding first, which would overflow int32 for a huge numAxes.
  const int end = numAxes > 4 - axis ? 4 : axis + numAxes;
  for (int i = axis; i < end; ++i) {
    // The division tests the product before it is formed, and the zero test keeps the divisor
    // nonzero.
    if (s.dims[i] < 0 || (s.dims[i] != 0 && c > INT32_MAX / s.dims[i])) return -1;
    c *= s.dims[i];
  }
  return c;
}

// With two inputs, input 1 is used even if a constant was loaded. Null means the source holds
// fewer than need values.
const float *ScaleKernel::scaleFor(int64_t need) const {
  if (inputs.count() == 2) return tensorFloats(inputs[1], need);
  return uint64_t(need) <= scale.count ? scale.data : nullptr;
}

int32_t ScaleKernel::reshape() {
  const int32_t code = Kernel::reshape();
  const int64_t c = channels();
  if (code != 0) return code;
  // With two inputs the scale's length is left to execute, where scaleFor looks at the tensor's
  // buffer.
  if (c < 0 || (inputs.count() != 2 && uint64_t(c) > scale.count) ||
      (hasBias && uint64_t(c) > bias.count))
    return -11;
  return 0;
}

int32_t ScaleKernel::execute() {
  Operands4d o;
  const int64_t c = channels();
  if (!operands4d(*this, blocked_, &o) || c < 0) return -11;
  const float *s = scaleFor(c);
  if (!s || (hasBias && uint64_t(c) > bias.count)) return -11;
  if (inputs.count() == 2) scale.data = s;  // input 1 stands for the constant at every call
  const float *b = hasBias ? bias.data : nullptr;
  if (blocked_) {
    const TensorShape &out = outputs[0]->shape;
    for (int i = 0; i < 4; ++i)
      if (out.dims[i] != o.e[i]) return -11;  // the entry walks output 0's extents
    const int32_t spatial = o.d[2] * o.d[3];
    scale_fp32_nchw16(o.in, s, b, &o.d[0], &o.d[1], &spatial, o.out);
    return 0;
  }
  // Extents before axis fold into outer and those after the scaled axes into inner. For 2, 3, 4, 5
  // with axis 1 and numAxes 1 the entry sees 2 x 3 x 20.
  int64_t outer = 1, inner = 1;
  for (int i = 0; i < axis && i < 4; ++i) outer *= o.e[i];
  for (int i = numAxes > 4 - axis ? 4 : axis + numAxes; i < 4; ++i) inner *= o.e[i];
  const int32_t ou = int32_t(outer), ch = int32_t(c), in = int32_t(inner);
  scale_fp32_nchw(o.in, s, b, &ou, &ch, &in, o.out);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
