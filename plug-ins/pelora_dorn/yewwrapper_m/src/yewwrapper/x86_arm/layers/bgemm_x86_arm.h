// The batched matrix product on x86: shapes only. The engine refuses to run it rather than hand
// on whatever the top's memory held.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_B_GEMM_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_B_GEMM_X86_ARM_H

#include "layers/bgemm_base.h"

namespace hpc {
namespace yewwrapper {

class BGemmX86_ARM : public BGemmBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
  bool computesNothing() const override { return true; }
};

class BGemmExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  yew_x86_context *context = nullptr;
  std::vector<yew_x86_tensor_desc> bottoms;
  std::vector<const void *> bottomData;
  size_t bottomCount = 0;
  yew_x86_tensor_desc top{};
  void *topData = nullptr;
  void *workspace = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
