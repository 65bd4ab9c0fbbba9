// GetSum: one sum per batch item (0 where the sum is below 1).
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_GETSUM_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_GETSUM_X86_ARM_H

#include "layers/activation_common.h"

namespace hpc {
namespace yewwrapper {

class GetSumExecutorX86_ARM : public Executor {
 public:
  void fill(const Layer &layer);
  void execute() override;

  void *context = nullptr;
  yew_x86_tensor_desc inputMatrix{};
  const void *bottomData = nullptr;
  yew_x86_tensor_desc outputMatrix{};
  void *topData = nullptr;
};

class GetSumBase : public Layer {
 public:
  void reshape() override;
};

class GetSumX86_ARM : public GetSumBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;

  // The bottom as N rows of W x H x C values, the top as N rows of one.
  yew_x86_tensor_desc inputMatrix{};
  yew_x86_tensor_desc outputMatrix{};
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
