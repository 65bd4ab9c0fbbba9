// Inference-time batch normalisation built from whole-tensor vector steps: each per-channel
// vector is broadcast into a full-size temporary by two rank-one matrix products.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ZXYBN_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ZXYBN_X86_ARM_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class ZXYBNBase : public Layer {
 public:
  // The four blocks were shaped for the channels at load; the steps run in single precision.
  void reshape() override;
};

class ZXYBNX86_ARM : public ZXYBNBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

class ZXYBNExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  yew_x86_tensor_desc in{}, weight{};
  const float *inData = nullptr;
  const float *weightData = nullptr;
  float *outData = nullptr;
  void *workspace = nullptr;
  uint8_t frozen = 0;
  float momentum = 0.0f;
  float eps = 0.0f;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
