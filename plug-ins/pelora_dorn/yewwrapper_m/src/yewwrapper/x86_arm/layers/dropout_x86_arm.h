// Dropout at inference: the top is a view of the bottom's memory and nothing is computed.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_DROPOUT_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_DROPOUT_X86_ARM_H

#include "layers/activation_common.h"

namespace hpc {
namespace yewwrapper {

class DropoutExecutorX86_ARM : public Executor {};

class DropoutBase : public OneToOneLayer {
 public:
  void shareMemory() override;
};

class DropoutX86_ARM : public DropoutBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
