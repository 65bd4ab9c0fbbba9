// The AdaptiveBilateralSliceApply layer: five inputs checked and the top shaped like the fifth;
// this backend computes nothing for it, so the engine refuses to run a network that holds one.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ADAPTIVE_BILATERAL_SLICE_APPLY_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ADAPTIVE_BILATERAL_SLICE_APPLY_X86_ARM_H

#include "layers/sequence_common.h"
#include "x86_arm/parameters/absa_x86_arm_param.h"

namespace hpc {
namespace yewwrapper {

class ABSAX86_ARM : public Layer {
 public:
  void reshape() override { ABSAParameterX86_ARM::shapeTops(bottoms, tops); }
  bool computesNothing() const override { return true; }
  Executor *createExecutor(Executor *reuse) override;
};

class ABSAExecutorX86_ARM : public Executor {
 public:
  void execute() override {}

  const void *bottomData[5] = {};
  void *topData = nullptr;
  const yew_x86_absa_param *record = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
