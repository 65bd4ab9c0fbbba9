// Pooling to a requested output size: shapes only, this backend has no kernel for it.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_POOLING_SPECIFIC_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_POOLING_SPECIFIC_X86_ARM_H

#include "layers/poolingspecific_base.h"
#include "layers/layer.h"
#include "yew_x86_pool.h"

namespace hpc {
namespace yewwrapper {

class PoolingSpecificX86_ARM : public PoolingSpecificBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
  // The top would keep whatever its memory held: the engine refuses to run the network.
  bool computesNothing() const override { return true; }
};

class PoolingSpecificExecutorX86_ARM : public Executor {
 public:
  void execute() override {}

  yew_x86_context *context = nullptr;
  const yew_x86_pooling_specific_param *record = nullptr;
  yew_x86_tensor_desc bottom{};
  const void *bottomData = nullptr;
  yew_x86_tensor_desc top{};
  void *topData = nullptr;
  void *workspace = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
