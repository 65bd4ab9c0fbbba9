/*
 * Runs tanh as one operator call per forward: prepare has the operator check the bottom and top,
 * createExecutor makes or refills an executor, and execute hands the captured fields to the
 * operator and checks its status.
 */
#include "x86_arm/layers/tanh_x86_arm.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/tanh_x86_arm";
}

void TanHExecutorX86_ARM::execute() {
  constexpr int kTanhForwardLine = 40;
  checkStatus(yew_x86_tanh_forward(context, &bottom, bottomData, &top, topData), kSource,
              kTanhForwardLine);
}

void TanHX86_ARM::prepare() {
  constexpr int kTanhCheckArgsLine = 24;
  const LayerParameter &p = *getParameter();
  checkStatus(yew_x86_tanh_check_args(p.context, bottom(0), top(0)), kSource, kTanhCheckArgsLine);
}

Executor *TanHX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<TanHExecutorX86_ARM>(*this, reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
