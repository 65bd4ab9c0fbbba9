#include "x86_arm/layers/dropout_x86_arm.h"

namespace hpc {
namespace yewwrapper {

// The bottom keeps owning its memory, so deleting the network frees it once.
void DropoutBase::shareMemory() {
  Tensor *in = bottom(0);
  Tensor *out = top(0);
  if (!in || !out || in == out) return;
  out->setMemory(in->memory, in->flags & ~static_cast<uint32_t>(MT_Owned));
}

Executor *DropoutX86_ARM::createExecutor(Executor *reuse) {
  return reuse ? reuse : new (std::nothrow) DropoutExecutorX86_ARM();
}

}  // namespace yewwrapper
}  // namespace hpc
