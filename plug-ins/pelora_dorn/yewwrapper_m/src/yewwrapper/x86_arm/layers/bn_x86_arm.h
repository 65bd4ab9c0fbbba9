// Batch normalisation layers with their own statistics options (BN).
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_BN_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_BN_X86_ARM_H

#include "layers/layer.h"
#include "yew_x86_elementwise.h"

namespace hpc {
namespace yewwrapper {

class BNBase : public Layer {
 public:
  // The weights were shaped for the channels at load: a later input shape must keep them.
  void reshape() override;
};

class BNX86_ARM : public BNBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

class BNExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  yew_x86_context *context = nullptr;
  yew_x86_bn_param_t *record = nullptr;
  yew_x86_tensor_desc in{}, scale{}, shift{}, out{};
  const void *inData = nullptr, *scaleData = nullptr, *shiftData = nullptr;
  void *outData = nullptr;
  const void *statistics = nullptr;
  void *workspace = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
