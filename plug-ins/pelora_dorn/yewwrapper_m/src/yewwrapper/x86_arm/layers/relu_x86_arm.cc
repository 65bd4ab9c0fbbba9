/*
 * Runs the rectifier through the shared call fields. A refill gathers tensors, mode and slope from
 * the layer, and the run makes the library call and checks its status.
 */
#include "x86_arm/layers/relu_x86_arm.h"

#include "parameters/relu_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kReLUSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/relu_x86_arm";
}  // namespace

void ReLUExecutorX86_ARM::fill(const Layer &layer) {
  capture(layer);
  ReLUParameterBase &p = paramOf<ReLUParameterBase>(layer);
  // The slope fields are filled in both modes; mode tells the library which form applies.
  mode = p.hasSlope ? 1 : 0;
  slope = p.slopeTensor;
  slopeData = p.slopeTensor.getData();
}

void ReLUExecutorX86_ARM::execute() {
  constexpr int kForwardLine = 37;
  checkStatus(forward(context), kReLUSource, kForwardLine);
}

Executor *ReLUX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<ReLUExecutorX86_ARM>(*this, reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
