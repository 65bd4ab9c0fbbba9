// The softmax layer on x86: one operator call over the two views.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SOFTMAX_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SOFTMAX_X86_ARM_H

#include "layers/softmax_base.h"

namespace hpc {
namespace yewwrapper {

class SoftmaxX86_ARM : public SoftmaxBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

class SoftmaxExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  yew_x86_context *context = nullptr;
  int32_t algorithm = 0;
  int32_t mode = 0;
  yew_x86_tensor_desc inputView{};
  const void *bottomData = nullptr;
  yew_x86_tensor_desc outputView{};
  void *topData = nullptr;
  void *workspace = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
