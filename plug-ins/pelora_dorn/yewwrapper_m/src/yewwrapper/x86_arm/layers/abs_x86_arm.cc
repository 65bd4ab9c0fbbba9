/*
 * Computes absolute values in the operator library: prepare lets the library check the bottom and
 * top descriptors, and the executor later makes the forward call. Both pass the returned status to
 * checkStatus with their own source position.
 */
#include "x86_arm/layers/abs_x86_arm.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/abs_x86_arm";
}

void AbsExecutorX86_ARM::execute() {
  constexpr int kAbsForwardLine = 40;
  checkStatus(yew_x86_abs_forward(context, &bottom, bottomData, &top, topData), kSource,
              kAbsForwardLine);
}

void AbsX86_ARM::prepare() {
  constexpr int kAbsCheckArgsLine = 24;
  const LayerParameter &p = *getParameter();
  checkStatus(yew_x86_abs_check_args(p.context, bottom(0), top(0)), kSource, kAbsCheckArgsLine);
}

Executor *AbsX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<AbsExecutorX86_ARM>(*this, reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
