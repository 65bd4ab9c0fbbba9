// The matrix product layer on x86: one operator call per run.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_MAT_MUL_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_MAT_MUL_X86_ARM_H

#include "layers/matmul_base.h"

namespace hpc {
namespace yewwrapper {

class MatMulX86_ARM : public MatMulBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

class MatMulExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  yew_x86_context *context = nullptr;
  int32_t mode = 1;
  yew_x86_tensor_desc a{};
  const float *aData = nullptr;
  yew_x86_tensor_desc b{};
  const float *bData = nullptr;
  yew_x86_tensor_desc top{};
  float *topData = nullptr;
  void *workspace = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
