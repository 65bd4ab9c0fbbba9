/*
 * Applies the power operator. prepare validates the arguments, refillExecutor supplies the
 * executor, and execute passes the inherited tensor fields and the settings record to the library.
 */
#include "x86_arm/layers/power_x86_arm.h"

#include "parameters/power_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kPowerSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/power_x86_arm";
}  // namespace

void PowerExecutorX86_ARM::fill(const Layer &layer) {
  capture(layer);
  // Copied by value, so later edits to the parameter's record take effect only after another fill.
  record = *paramOf<PowerParameterBase>(layer).record;
}

void PowerExecutorX86_ARM::execute() {
  constexpr int kPowerForwardLine = 40;
  const float alpha = 1.0f, beta = 0.0f;
  checkStatus(
      yew_x86_power_forward(context, &record, &alpha, &bottom, bottomData, &beta, &top, topData),
      kPowerSource, kPowerForwardLine);
}

void PowerX86_ARM::prepare() {
  constexpr int kPowerCheckArgsLine = 24;
  PowerParameterBase &p = paramOf<PowerParameterBase>(*this);
  // Checks the parameter's own record, before an executor has its copy.
  checkStatus(yew_x86_power_check_args(p.context, p.record, bottom(0), top(0)), kPowerSource,
              kPowerCheckArgsLine);
}

Executor *PowerX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<PowerExecutorX86_ARM>(*this, reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
