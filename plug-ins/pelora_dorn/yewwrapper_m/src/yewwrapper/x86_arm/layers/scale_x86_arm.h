/*
 * Declares the scale layer and its two executors; the bias variant inherits the plain one's fields
 * and adds a pointer.
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SCALE_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SCALE_X86_ARM_H

#include "layers/scale_base.h"

namespace hpc {
namespace yewwrapper {

class ScaleX86_ARM : public ScaleBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

class ScaleExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  yew_x86_context *context = nullptr;
  uint64_t outer = 0, scaleCount = 0, inner = 0;
  // The descriptor is held by value, while the data pointers are borrowed and must stay valid
  // until execute.
  yew_x86_tensor_desc in{};
  const void *inData = nullptr;
  const void *factors = nullptr;
  void *outData = nullptr;
};

class ScaleExecutorX86_ARMBias : public ScaleExecutorX86_ARM {
 public:
  void execute() override;

  const void *biases = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
