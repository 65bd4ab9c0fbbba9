#include "x86_arm/layers/exp_x86_arm.h"

#include "parameters/exp_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kExpSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/exp_x86_arm";
}  // namespace

// The executors copy the record: it is a plain value the parameter object owns.
void EXPExecutorX86_ARM::fill(const Layer &layer) {
  capture(layer);
  record = *paramOf<EXPParameterBase>(layer).record;
}

void EXPExecutorX86_ARM::execute() {
  constexpr int kExpForwardLine = 40;
  checkStatus(yew_x86_exp_forward(context, &record, &bottom, bottomData, &top, topData), kExpSource,
              kExpForwardLine);
}

void EXPX86_ARM::prepare() {
  constexpr int kExpCheckTypeLine = 24;
  EXPParameterBase &p = paramOf<EXPParameterBase>(*this);
  checkStatus(yew_x86_exp_check_type(p.context, p.record, bottom(0), top(0)), kExpSource,
              kExpCheckTypeLine);
}

Executor *EXPX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<EXPExecutorX86_ARM>(*this, reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
