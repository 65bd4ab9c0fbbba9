/*
 * Runs the hard swish as one library call on the descriptors and data pointers held by the
 * executor, which createExecutor() obtains through refillExecutor().
 */
#include "x86_arm/layers/hswish_x86_arm.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/hswish_x86_arm";
}

void HSwishExecutorX86_ARM::execute() {
  constexpr int kHswishForwardLine = 40;
  checkStatus(yew_x86_hswish_forward(context, &bottom, bottomData, &top, topData), kSource,
              kHswishForwardLine);
}

Executor *HSwishX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<HSwishExecutorX86_ARM>(*this, reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
