/*
 * Applies a PReLU with a learned slope tensor: prepare validates input, slope and output together,
 * fill captures them, and execute runs the inherited forward call.
 */
#include "x86_arm/layers/prelu_x86_arm.h"

#include "parameters/prelu_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kPReLUSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/prelu_x86_arm";
}  // namespace

void PReLUExecutorX86_ARM::fill(const Layer &layer) {
  capture(layer);
  PReLUParameterBase &p = paramOf<PReLUParameterBase>(layer);
  // One slope shared by the channels selects mode 1; otherwise mode 2 is used.
  mode = p.channelShared ? 1 : 2;
  slope = p.slopeTensor;
  // Points into the parameter's tensor, so the parameter must outlive the executor.
  slopeData = p.slopeTensor.getData();
}

void PReLUExecutorX86_ARM::execute() {
  constexpr int kForwardLine = 41;
  checkStatus(forward(context), kPReLUSource, kForwardLine);
}

void PReLUX86_ARM::prepare() {
  constexpr int kPreluCheckArgsLine = 24;
  PReLUParameterBase &p = paramOf<PReLUParameterBase>(*this);
  checkStatus(yew_x86_prelu_check_args(p.context, bottom(0), &p.slopeTensor, top(0)), kPReLUSource,
              kPreluCheckArgsLine);
}

Executor *PReLUX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<PReLUExecutorX86_ARM>(*this, reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
