// What add, sub, mul and div share: the broadcast shape at reshape, and before every call the
// four extents of each input, checked against the buffers, and the entry of the layout and level.
#include "yew/common/logger.h"
#include "yew/neuron/runtime/runtime.h"
#include "yew/neuron/runtime/x86/kernels/binary_kernels.h"
#include "yew/neuron/runtime/x86/kernels/broadcaster.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"

namespace yew::neuron::runtime::x86 {

namespace {

yew::common::LogSink *sinkOf(const KernelImp &k) { return k.owner ? k.owner->sink : nullptr; }

// The entries' four extents of one input: its shape right-aligned to the output's rank, with
// leading 1s up to four dims, or the dims beyond the last three folded into n where the input
// is either whole or repeated (all 1) there. False where no four extents say the same.
bool fourExtents(const TensorShape &aligned, const TensorShape &out, int64_t e[4]) {
  const int32_t rank = aligned.dimCount;
  if (rank <= 4) {
    for (int32_t i = 0; i < 4; ++i) e[i] = i < 4 - rank ? 1 : aligned.dims[i - (4 - rank)];
    return true;
  }
  bool whole = true, repeated = true;
  int64_t n = 1;
  for (int32_t i = 0; i <= rank - 4; ++i) {
    if (aligned.dims[i] < 1 || aligned.dims[i] > INT32_MAX) return false;
    whole = whole && aligned.dims[i] == out.dims[i];
    repeated = repeated && aligned.dims[i] == 1;
    n *= aligned.dims[i];  // both factors below 2^31: no overflow before the test
    if (n > INT32_MAX) return false;
  }
  if (!whole && !repeated) return false;
  e[0] = n;
  for (int32_t i = 1; i < 4; ++i) e[i] = aligned.dims[rank - 4 + i];
  return true;
}

bool toInt32(const int64_t e[4], int32_t out[4]) {
  for (int32_t i = 0; i < 4; ++i) {
    if (e[i] < 1 || e[i] > INT32_MAX) return false;
    out[i] = static_cast<int32_t>(e[i]);
  }
  return true;
}

}  // namespace

int32_t BinaryKernel::reshape() {
  if (inputs.count() < 2 || outputs.count() < 1) return -4;
  const TensorShape &a = inputs[0]->shape;
  MultiDirectionalBroadCaster caster(a, inputs[1]->shape);
  caster.broadcast();
  if (!caster.canBroadcast()) {
    YEW_LOG(4, sinkOf(*this)) << "cannot broadcast.";
    return -1;
  }
  const TensorShape &result = caster.getOutputShape();
  TensorShape &out = outputs[0]->shape;
  out.dimCount = result.dimCount;
  for (int32_t i = 0; i < result.dimCount; ++i) out.dims[i] = result.dims[i];
  out.dataType = a.dataType;
  out.dataFormat = a.dataFormat;
  const uint32_t f = out.dataFormat;
  if (f == 2 || f == 3 || f == 4 || f == 6 || f == 7)
    setShape4d(out, out.dims[0], out.dims[1], out.dims[2], out.dims[3]);
  return 0;
}

int32_t BinaryKernel::execute() {
  if (inputs.count() < 2 || outputs.count() < 1) return -4;
  const TensorShape &sa = inputs[0]->shape, &sb = inputs[1]->shape;
  const uint32_t format = sa.dataFormat;
  if (format != kFormatNchw && format != kFormatN16chw) return -10;
  BinaryEntry entry = nullptr;
  const bool blocked = format == kFormatN16chw;
  if (checkIsa(isa::avx))
    entry = blocked ? entries_->n16chwAvx : entries_->nchwAvx;
  else if (checkIsa(1))
    entry = blocked ? entries_->n16chwSse : entries_->nchwSse;
  if (!entry) {
    YEW_LOG(4, sinkOf(*this)) << "unsupported isa.";
    return -1;
  }
  // The entries trust their extents: the shapes must still broadcast, as four extents each,
  // and every buffer must hold what those extents say.
  MultiDirectionalBroadCaster caster(sa, sb);
  caster.broadcast();
  if (!caster.canBroadcast()) return -11;
  // The blocked layout is four-dimensional: its channel is dim 1 of each tensor as stored.
  if (blocked && (sa.dimCount != 4 || sb.dimCount != 4)) return -11;
  TensorShape alignedA, alignedB;
  caster.getAlignedShapeA(&alignedA);
  caster.getAlignedShapeB(&alignedB);
  int64_t ea[4], eb[4], eo[4];
  if (!fourExtents(alignedA, caster.getOutputShape(), ea) ||
      !fourExtents(alignedB, caster.getOutputShape(), eb))
    return -11;
  int32_t a4[4], b4[4];
  if (!toInt32(ea, a4) || !toInt32(eb, b4)) return -11;
  for (int32_t i = 0; i < 4; ++i) eo[i] = ea[i] > eb[i] ? ea[i] : eb[i];
  const float *a = tensorFloats(inputs[0], storedFloats(ea, blocked));
  const float *b = tensorFloats(inputs[1], storedFloats(eb, blocked));
  float *out = tensorFloats(outputs[0], storedFloats(eo, blocked));
  if (!a || !b || !out) return -11;
  entry(a, &a4[0], &a4[1], &a4[2], &a4[3], b, &b4[0], &b4[1], &b4[2], &b4[3], out);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
