/*
 * Fills an executor with the layer's common fields and its own copy of the moving-average record,
 * through refillExecutor; no computation is defined here.
 */
#include "x86_arm/layers/movingavg_x86_arm.h"

#include "parameters/movingavg_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
}

void MovingAvgExecutorX86_ARM::fill(const Layer &layer) {
  capture(layer);
  record = *paramOf<MovingAvgParameterBase>(layer).record;
}

Executor *MovingAvgX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<MovingAvgExecutorX86_ARM>(*this, reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
