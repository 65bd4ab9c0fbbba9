// The ForwardWarp layer: splats two images along their flows and blends the two results.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_FORWARD_WARP_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_FORWARD_WARP_X86_ARM_H

#include "layers/sequence_common.h"
#include "x86_arm/parameters/forwardwarp_x86_arm_param.h"

namespace hpc {
namespace yewwrapper {

class ForwardWarpBase : public Layer {
 public:
  void reshape() override { ForwardWarpParameterX86_ARM::shapeTops(bottoms, tops); }
};

class ForwardWarpX86_ARM : public ForwardWarpBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

class ForwardWarpExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  const yew_x86_context *context = nullptr;
  const Tensor *bottom0 = nullptr;
  const void *bottomData[4] = {};
  void *topData[2] = {};
  void *workspace = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
