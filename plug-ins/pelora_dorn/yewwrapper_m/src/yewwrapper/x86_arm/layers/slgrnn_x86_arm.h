// The SLGRNN layer: tensors and weights checked by the operator library, which runs the
// recurrence in the layer's workspace.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SLGRNN_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SLGRNN_X86_ARM_H

#include "x86_arm/layers/sequence_x86_arm.h"
#include "parameters/slgrnn_base_param.h"

namespace hpc {
namespace yewwrapper {

class SlgrnnBase : public Layer {
 public:
  void reshape() override { paramOf<SlgrnnParameterBase>(*this)->shapeTops(bottoms, tops); }
};

class SlgrnnExecutorX86_ARM : public SequenceRecurrentExecutorX86_ARM {};

class SlgrnnX86_ARM : public SlgrnnBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
