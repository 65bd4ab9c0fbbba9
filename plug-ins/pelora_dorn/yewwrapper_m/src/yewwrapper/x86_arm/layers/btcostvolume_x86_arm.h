// The BTCostVolume layer: its shape is inferred, but this backend computes nothing for it, so
// the engine refuses to run a network that holds one.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_BT_COST_VOLUME_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_BT_COST_VOLUME_X86_ARM_H

#include "x86_arm/layers/sequence_x86_arm.h"
#include "parameters/btcostvolume_base_param.h"

namespace hpc {
namespace yewwrapper {

class BTCostVolumeBase : public Layer {
 public:
  void reshape() override { paramOf<BTCostVolumeParameterBase>(*this)->shapeTops(bottoms, tops); }
  bool computesNothing() const override { return true; }
};

class BTCostVolumeExecutorX86_ARM : public NotComputedExecutorX86_ARM {};

class BTCostVolumeX86_ARM : public BTCostVolumeBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
