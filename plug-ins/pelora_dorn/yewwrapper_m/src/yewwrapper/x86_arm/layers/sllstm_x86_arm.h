// The SLLSTM layer: tensors and weights checked by the operator library, which runs the
// recurrence in the layer's workspace.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SLLSTM_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SLLSTM_X86_ARM_H

#include "x86_arm/layers/sequence_x86_arm.h"
#include "parameters/sllstm_base_param.h"

namespace hpc {
namespace yewwrapper {

class SllstmBase : public Layer {
 public:
  void reshape() override { paramOf<SllstmParameterBase>(*this)->shapeTops(bottoms, tops); }
};

class SllstmExecutorX86_ARM : public SequenceRecurrentExecutorX86_ARM {};

class SllstmX86_ARM : public SllstmBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
