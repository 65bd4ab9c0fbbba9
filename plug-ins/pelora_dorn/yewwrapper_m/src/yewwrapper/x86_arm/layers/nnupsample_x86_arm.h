// The x86/ARM nearest-neighbour upsampling layer and its executor.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_NN_UPSAMPLE_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_NN_UPSAMPLE_X86_ARM_H

#include <cstdint>

#include "layers/nnupsample_base.h"

namespace hpc {
namespace yewwrapper {

class NNUpsampleX86_ARM : public NNUpsampleBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

// Borrows everything it points to and owns nothing. The fields start out null, so createExecutor
// has to fill them before execute runs.
class NNUpsampleExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  const void *context = nullptr;
  const Tensor *bottom = nullptr;
  const void *bottomData = nullptr;
  // Narrowed to int32_t in execute, so it must not exceed INT32_MAX.
  uint64_t factor = 0;
  const Tensor *top = nullptr;
  void *topData = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
