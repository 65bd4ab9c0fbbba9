// The x86/ARM deconvolution layer and its executor.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_DECONVOLUTION_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_DECONVOLUTION_X86_ARM_H

#include "layers/deconvolution_base.h"
#include "yew_x86_conv.h"

namespace hpc {
namespace yewwrapper {

class DeconvolutionX86_ARM : public DeconvolutionBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

// Holds borrowed pointers: nothing here frees the tensors, weights, record or workspace, so they
// must stay valid until the last execute.
class DeconvolutionExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  const yew_x86_context *context = nullptr;
  const Tensor *bottom = nullptr;
  const void *bottomData = nullptr;
  const Tensor *weight = nullptr;
  const void *weightData = nullptr;
  const Tensor *bias = nullptr;
  const void *biasData = nullptr;
  const yew_x86_conv_param *record = nullptr;
  // A copy taken by createExecutor, as is workspaceSize. Both belong to the same prepare, so a new
  // prepare calls for a new fill.
  int32_t algorithm = 0;
  uint64_t workspaceSize = 0;
  void *workspace = nullptr;
  const Tensor *top = nullptr;
  void *topData = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
