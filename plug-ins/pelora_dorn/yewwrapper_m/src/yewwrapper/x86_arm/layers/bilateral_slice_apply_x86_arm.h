// The BilateralSliceApply layer: its shape is inferred, but this backend computes nothing for it,
// so the engine refuses to run a network that holds one.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_BILATERAL_SLICE_APPLY_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_BILATERAL_SLICE_APPLY_X86_ARM_H

#include "layers/sequence_common.h"
#include "parameters/bilateralsliceapply_base_param.h"

namespace hpc {
namespace yewwrapper {

class BilateralSliceApplyBase : public Layer {
 public:
  void reshape() override;
  bool computesNothing() const override { return true; }
};

class BilateralSliceApplyX86_ARM : public BilateralSliceApplyBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

class BilateralSliceApplyExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  const yew_x86_context *context = nullptr;
  const yew_x86_bilateral_slice_apply_param *record = nullptr;
  const Tensor *bottomTensor[3] = {};
  const void *bottomData[3] = {};
  const Tensor *top = nullptr;
  void *topData = nullptr;
  void *workspace = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
