/*
 * Declares the normalize layer and the executor it fills. The layer checks and captures, and the
 * executor holds all that a run needs, so execute never goes back to the layer.
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_NORMALIZE_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_NORMALIZE_X86_ARM_H

#include "layers/normalize_base.h"
#include "yew_x86_elementwise.h"

namespace hpc {
namespace yewwrapper {

class NormalizeX86_ARM : public NormalizeBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

class NormalizeExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  yew_x86_context *context = nullptr;
  // Borrowed from the layer's parameter, not owned.
  yew_x86_normalize_param_t *record = nullptr;
  yew_x86_tensor_desc in{}, out{};
  const void *inData = nullptr;
  void *outData = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
