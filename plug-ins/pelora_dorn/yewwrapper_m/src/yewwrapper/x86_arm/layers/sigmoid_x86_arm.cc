/*
 * Runs the logistic function through the operator library: prepare has the operator check the
 * tensors' descriptors, without data, and execute makes the forward call on the fields captured in
 * the executor.
 */
#include "x86_arm/layers/sigmoid_x86_arm.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/sigmoid_x86_arm";
}

void SigmoidExecutorX86_ARM::execute() {
  constexpr int kSigmoidForwardLine = 40;
  checkStatus(yew_x86_sigmoid_forward(context, &bottom, bottomData, &top, topData), kSource,
              kSigmoidForwardLine);
}

void SigmoidX86_ARM::prepare() {
  constexpr int kSigmoidCheckArgsLine = 24;
  const LayerParameter &p = *getParameter();
  checkStatus(yew_x86_sigmoid_check_args(p.context, bottom(0), top(0)), kSource,
              kSigmoidCheckArgsLine);
}

// A null reuse and a refill both go through the shared helper.
Executor *SigmoidX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<SigmoidExecutorX86_ARM>(*this, reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
