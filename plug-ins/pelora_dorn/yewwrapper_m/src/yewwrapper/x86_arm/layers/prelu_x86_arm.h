// "PReLU": the rectifier with learned slopes; one operator call over the bottom.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_PRELU_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_PRELU_X86_ARM_H

#include "x86_arm/layers/relu_x86_arm.h"

namespace hpc {
namespace yewwrapper {

class PReLUExecutorX86_ARM : public Executor, public SlopeCallFields {
 public:
  void fill(const Layer &layer);
  void execute() override;
};

class PReLUBase : public OneToOneLayer {};

class PReLUX86_ARM : public PReLUBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
