/*
 * Computes nothing: prepare and execute print that clip is unsupported, while createExecutor still
 * supplies a filled executor.
 */
#include "x86_arm/layers/clip_x86_arm.h"

#include <cstdio>

namespace hpc {
namespace yewwrapper {
void ClipX86_ARM::prepare() { fputs("not support clip layer in x86\n", stderr); }

void ClipExecutorX86_ARM::execute() { fputs("not support clip layer in x86\n", stderr); }

Executor *ClipX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<ClipExecutorX86_ARM>(*this, reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
