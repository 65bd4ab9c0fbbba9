// Per-plane normalisation computed on the host.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_INSTANCE_NORM_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_INSTANCE_NORM_X86_ARM_H

#include "layers/instancenorm_base.h"

namespace hpc {
namespace yewwrapper {

class InstanceNormX86_ARM : public InstanceNormBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

// Holds what execute() needs for one run; the data, scale and bias are borrowed, not owned.
class InstanceNormExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  // Copies, so a later reshape of the tensors is not seen until the executor is filled again.
  yew_x86_tensor_desc in{}, out{};
  const void *inData = nullptr;
  void *outData = nullptr;
  uint8_t affine = 0;
  // Added to the variance before the square root.
  float eps = 0.0f;
  const float *scale = nullptr;  // with affine only
  const float *bias = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
