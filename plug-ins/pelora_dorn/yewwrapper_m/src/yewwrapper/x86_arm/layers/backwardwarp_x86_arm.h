// The BackwardWarp layer: samples the image (bottom 0) at each pixel moved by the flow (bottom 1).
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_BACKWARD_WARP_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_BACKWARD_WARP_X86_ARM_H

#include "layers/sequence_common.h"
#include "x86_arm/parameters/backwardwarp_x86_arm_param.h"

namespace hpc {
namespace yewwrapper {

class BackwardWarpBase : public Layer {
 public:
  void reshape() override { BackwardWarpParameterX86_ARM::shapeTops(bottoms, tops); }
};

class BackwardWarpX86_ARM : public BackwardWarpBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

class BackwardWarpExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  const yew_x86_context *context = nullptr;
  const Tensor *image = nullptr;
  const void *imageData = nullptr;
  const void *flowData = nullptr;
  void *topData = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
