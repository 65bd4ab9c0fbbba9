// MovingAvg: shaped and checked, but the x86 backend computes nothing for it, so the engine
// refuses to run a network holding one.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_MOVINGAVG_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_MOVINGAVG_X86_ARM_H

#include "layers/movingavg_base.h"
#include "layers/activation_common.h"

namespace hpc {
namespace yewwrapper {

class MovingAvgExecutorX86_ARM : public Executor, public UnaryFields {
 public:
  void fill(const Layer &layer);

  yew_x86_moving_avg_param record{};
  int32_t one = 1;
};

class MovingAvgX86_ARM : public MovingAvgBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
