/*
 * Computes the logarithm layer through the operator library. prepare() has the library check the
 * settings against the bottom and top, and execute() later runs on what fill() captured.
 */
#include "x86_arm/layers/log_x86_arm.h"

#include "parameters/log_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kLogSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/log_x86_arm";
}  // namespace

void LogExecutorX86_ARM::fill(const Layer &layer) {
  capture(layer);
  // The record is copied by value, so later changes to the parameter do not reach this executor
  // until fill() runs again.
  record = *paramOf<LogParameterBase>(layer).record;
}

void LogExecutorX86_ARM::execute() {
  constexpr int kLogForwardLine = 40;
  checkStatus(yew_x86_log_forward(context, &record, &bottom, bottomData, &top, topData), kLogSource,
              kLogForwardLine);
}

void LogX86_ARM::prepare() {
  constexpr int kLogCheckArgsLine = 24;
  LogParameterBase &p = paramOf<LogParameterBase>(*this);
  checkStatus(yew_x86_log_check_args(p.context, p.record, bottom(0), top(0)), kLogSource,
              kLogCheckArgsLine);
}

Executor *LogX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<LogExecutorX86_ARM>(*this, reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
