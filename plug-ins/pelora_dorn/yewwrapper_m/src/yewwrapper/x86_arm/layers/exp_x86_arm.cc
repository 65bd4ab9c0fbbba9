#include "x86_arm/layers/exp_x86_arm.h"

#include "parameters/exp_base_param.h"
#include "parameters/log_base_param.h"
#include "parameters/power_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kExpSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/exp_x86_arm";
const char kLogSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/log_x86_arm";
const char kPowerSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/power_x86_arm";

}  // namespace

// The executors copy the record: it is a plain value the parameter object owns.
void EXPExecutorX86_ARM::fill(const Layer &layer) {
  capture(layer);
  record = *paramOf<EXPParameterBase>(layer).record;
}

void EXPExecutorX86_ARM::execute() {
  checkStatus(yew_x86_exp_forward(context, &record, &bottom, bottomData, &top, topData),
              kExpSource, 40);
}

void EXPX86_ARM::prepare() {
  EXPParameterBase &p = paramOf<EXPParameterBase>(*this);
  checkStatus(yew_x86_exp_check_type(p.context, p.record, bottom(0), top(0)), kExpSource, 24);
}

Executor *EXPX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<EXPExecutorX86_ARM>(*this, reuse);
}

void LogExecutorX86_ARM::fill(const Layer &layer) {
  capture(layer);
  record = *paramOf<LogParameterBase>(layer).record;
}

void LogExecutorX86_ARM::execute() {
  checkStatus(yew_x86_log_forward(context, &record, &bottom, bottomData, &top, topData),
              kLogSource, 40);
}

void LogX86_ARM::prepare() {
  LogParameterBase &p = paramOf<LogParameterBase>(*this);
  checkStatus(yew_x86_log_check_args(p.context, p.record, bottom(0), top(0)), kLogSource, 24);
}

Executor *LogX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<LogExecutorX86_ARM>(*this, reuse);
}

void PowerExecutorX86_ARM::fill(const Layer &layer) {
  capture(layer);
  record = *paramOf<PowerParameterBase>(layer).record;
}

void PowerExecutorX86_ARM::execute() {
  const float alpha = 1.0f, beta = 0.0f;
  checkStatus(yew_x86_power_forward(context, &record, &alpha, &bottom, bottomData, &beta, &top,
                                    topData),
              kPowerSource, 40);
}

void PowerX86_ARM::prepare() {
  PowerParameterBase &p = paramOf<PowerParameterBase>(*this);
  checkStatus(yew_x86_power_check_args(p.context, p.record, bottom(0), top(0)), kPowerSource, 24);
}

Executor *PowerX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<PowerExecutorX86_ARM>(*this, reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
