// The Correlation layer: its shape is inferred, but this backend computes nothing for it, so
// the engine refuses to run a network that holds one.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_CORRELATION_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_CORRELATION_X86_ARM_H

#include "x86_arm/layers/sequence_x86_arm.h"
#include "parameters/correlation_base_param.h"

namespace hpc {
namespace yewwrapper {

class CorrelationBase : public Layer {
 public:
  void reshape() override { paramOf<CorrelationParameterBase>(*this)->shapeTops(bottoms, tops); }
  bool computesNothing() const override { return true; }
};

class CorrelationExecutorX86_ARM : public NotComputedExecutorX86_ARM {};

class CorrelationX86_ARM : public CorrelationBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
