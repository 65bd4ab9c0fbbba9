// The x86/ARM pooling layer and its executor.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_POOLING_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_POOLING_X86_ARM_H

#include "layers/pooling_base.h"
#include "yew_x86_pool.h"

namespace hpc {
namespace yewwrapper {

// prepare must come before createExecutor, since it sets the size of the workspace whose address
// the executor captures.
class PoolingX86_ARM : public PoolingBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

// Replays one pooling call from borrowed pointers; it frees none of them, and the settings record
// stays with the parameter.
class PoolingExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  const void *context = nullptr;
  const yew_x86_pooling_param *record = nullptr;
  const Tensor *bottom = nullptr;
  const void *bottomData = nullptr;
  const Tensor *top = nullptr;
  void *topData = nullptr;
  void *workspace = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
