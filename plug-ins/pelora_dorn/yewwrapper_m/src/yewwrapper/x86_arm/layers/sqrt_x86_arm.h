// The square root layer, computed by its executor without an operator call.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SQRT_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SQRT_X86_ARM_H

#include "layers/activation_common.h"

namespace hpc {
namespace yewwrapper {

class SqrtExecutorX86_ARM : public Executor {
 public:
  void fill(const Layer &layer);
  void execute() override;

  void *context = nullptr;
  int64_t n = 0, c = 0, h = 0, w = 0;
  const float *bottomData = nullptr;
  float *topData = nullptr;
};

class SqrtBase : public OneToOneLayer {};

class SqrtX86_ARM : public SqrtBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
