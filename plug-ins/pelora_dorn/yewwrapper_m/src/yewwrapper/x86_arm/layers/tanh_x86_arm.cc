#include "x86_arm/layers/tanh_x86_arm.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/tanh_x86_arm";
}

void TanHExecutorX86_ARM::execute() {
  checkStatus(yew_x86_tanh_forward(context, &bottom, bottomData, &top, topData), kSource, 40);
}

void TanHX86_ARM::prepare() {
  const LayerParameter &p = *getParameter();
  checkStatus(yew_x86_tanh_check_args(p.context, bottom(0), top(0)), kSource, 24);
}

Executor *TanHX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<TanHExecutorX86_ARM>(*this, reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
