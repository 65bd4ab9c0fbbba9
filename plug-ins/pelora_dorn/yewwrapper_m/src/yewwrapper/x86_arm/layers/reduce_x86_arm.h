/*
 * Declares the reduction layer and an executor that holds every argument of the library call, so
 * that a run does not go back to the layer.
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_REDUCE_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_REDUCE_X86_ARM_H

#include "layers/reduce_base.h"

namespace hpc {
namespace yewwrapper {

class ReduceX86_ARM : public ReduceBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

class ReduceExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  yew_x86_context *context = nullptr;
  int32_t axis = 0;
  int32_t mode = 0;
  yew_x86_tensor_desc in{}, out{};
  // Both data pointers are borrowed from the tensors.
  const void *inData = nullptr;
  void *outData = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
