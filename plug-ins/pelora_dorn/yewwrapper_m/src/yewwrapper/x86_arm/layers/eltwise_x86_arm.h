// Eltwise: the element-wise maximum, weighted sum or product of equally sized bottoms.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ELTWISE_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ELTWISE_X86_ARM_H

#include <vector>

#include "layers/activation_common.h"

namespace hpc {
namespace yewwrapper {

class EltwiseExecutorX86_ARM : public Executor {
 public:
  void fill(const Layer &layer);
  void execute() override;

  void *context = nullptr;
  int32_t operation = 1;
  uint64_t bottomCount = 0;
  const float *coefficients = nullptr;
  yew_x86_tensor_desc firstBottom{};
  std::vector<const void *> bottomData;  // sized once, at the first fill
  yew_x86_tensor_desc top{};
  void *topData = nullptr;
  void *workspace = nullptr;
};

class EltwiseBase : public Layer {
 public:
  // Every bottom is read over the first one's element count: shapes that differ are refused.
  void reshape() override;
};

class EltwiseX86_ARM : public EltwiseBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
