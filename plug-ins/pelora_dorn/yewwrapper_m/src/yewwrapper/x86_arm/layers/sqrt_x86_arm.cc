#include "x86_arm/layers/sqrt_x86_arm.h"

#include <cmath>

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/sqrt_x86_arm";
}

void SqrtExecutorX86_ARM::fill(const Layer &layer) {
  const Tensor &b = *layer.bottom(0);
  context = layer.getParameter()->context;
  w = b.dims[0];
  h = b.dims[1];
  c = b.dims[2];
  n = b.dims[3];
  bottomData = static_cast<const float *>(b.getData());
  topData = static_cast<float *>(layer.top(0)->getData());
}

void SqrtExecutorX86_ARM::execute() {
  const int64_t count = n * c * h * w;
  if (!bottomData || !topData) return;
  const float *in = bottomData;
  float *out = topData;
  int64_t i = 0;
  // Blocks of four only where a block cannot read what it has just written.
  const bool apart = out + count <= in || in + count <= out || in == out;
  if (apart)
    for (; i + 4 <= count; i += 4)
      for (int k = 0; k < 4; ++k) out[i + k] = std::sqrt(in[i + k]);
  for (; i < count; ++i) out[i] = std::sqrt(in[i]);
}

// The executor reads and writes floats: any other element type would be read past its end.
void SqrtX86_ARM::prepare() {
  constexpr int kBottomLine = 24;
  checkStatus(
      bottom(0)->getDataType() == ELEM_FLOAT32 && top(0)->getDataType() == ELEM_FLOAT32 ? 0 : 1,
      kSource, kBottomLine);
}

Executor *SqrtX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<SqrtExecutorX86_ARM>(*this, reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
