/*
 * Passes the bottom through unchanged, by sharing its memory with the top or, where the top has a
 * buffer of its own, by copying in execute.
 */
#include "x86_arm/layers/dropout_x86_arm.h"

#include <algorithm>
#include <cstring>

namespace hpc {
namespace yewwrapper {

// The bottom keeps owning its memory, so deleting the network frees it once.
void DropoutBase::shareMemory() {
  Tensor *in = bottom(0);
  Tensor *out = top(0);
  if (!in || !out || in == out) return;
  out->setMemory(in->memory, in->flags & ~static_cast<uint32_t>(MT_Owned));
}

void DropoutBase::reshape() {
  OneToOneLayer::reshape();
  Tensor *in = bottom(0);
  Tensor *out = top(0);
  // Nothing to relink when the layer runs in place, the caller supplied the top's buffer, or both
  // already share one memory object.
  if (in == out || (out->flags & MT_RawPtr) || out->memory == in->memory) return;
  shareMemory();
}

void DropoutExecutorX86_ARM::fill(const Layer &layer) {
  const Tensor &in = *layer.bottom(0);
  const Tensor &out = *layer.top(0);
  source = in.getData();
  target = out.getData();
  const bool own = (out.flags & MT_RawPtr) && source != target;
  // The smaller size keeps the copy inside both buffers; zero turns execute into a no-op for
  // views.
  bytes = own ? std::min(in.getStorageSize(), out.getStorageSize()) : 0;
}

void DropoutExecutorX86_ARM::execute() {
  if (bytes && source && target) memmove(target, source, bytes);
}

Executor *DropoutX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<DropoutExecutorX86_ARM>(*this, reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
