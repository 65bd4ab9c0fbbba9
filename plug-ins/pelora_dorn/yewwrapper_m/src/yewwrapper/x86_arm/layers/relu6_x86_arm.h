// "ReLU6": clamped to [0, 6], optionally leaky; one operator call over the bottom.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_RELU6_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_RELU6_X86_ARM_H

#include "x86_arm/layers/relu_x86_arm.h"

namespace hpc {
namespace yewwrapper {

class ReLU6ExecutorX86_ARM : public Executor, public SlopeCallFields {
 public:
  void fill(const Layer &layer);
  void execute() override;
};

class ReLU6X86_ARM : public OneToOneLayer {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
