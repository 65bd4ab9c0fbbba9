// The fully connected layer on x86: one operator call over (K, N) inputs and (M, N) outputs.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_INNER_PRODUCT_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_INNER_PRODUCT_X86_ARM_H

#include "layers/fc_base.h"

namespace hpc {
namespace yewwrapper {

class FCX86_ARM : public FCBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;

  Tensor inputMatrix;
  Tensor outputMatrix;
};

class FCExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  yew_x86_context *context = nullptr;
  yew_x86_tensor_desc inputMatrix{};
  const void *bottomData = nullptr;
  yew_x86_tensor_desc weights{};
  const void *weightData = nullptr;
  const void *biasData = nullptr;
  yew_x86_tensor_desc outputMatrix{};
  void *topData = nullptr;
  void *workspace = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
