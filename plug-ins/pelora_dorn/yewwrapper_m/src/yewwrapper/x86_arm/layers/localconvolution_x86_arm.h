// The x86/ARM local convolution layer (kernels per output position from the second input) and
// its executor.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_LOCAL_CONVOLUTION_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_LOCAL_CONVOLUTION_X86_ARM_H

#include "layers/localconvolution_base.h"
#include "yew_x86_conv.h"

namespace hpc {
namespace yewwrapper {

class LocalConvolutionX86_ARM : public LocalConvolutionBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

class LocalConvolutionExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  const yew_x86_context *context = nullptr;
  const yew_x86_local_conv_param *record = nullptr;
  const Tensor *bottom = nullptr;
  const float *bottomData = nullptr;
  const Tensor *kernels = nullptr;
  const float *kernelData = nullptr;
  void *workspace = nullptr;
  const Tensor *top = nullptr;
  float *topData = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
