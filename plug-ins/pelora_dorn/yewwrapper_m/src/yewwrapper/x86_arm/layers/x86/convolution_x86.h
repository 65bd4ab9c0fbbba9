// The x86 convolution layer: validates the parameter's algorithm for the current shapes, sizes the
// workspace and runs one operator call per forward.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_CONVOLUTION_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_CONVOLUTION_X86_ARM_H

#include "layers/convolution_base.h"
#include "yew_x86_conv.h"

namespace hpc {
namespace yewwrapper {

class ConvolutionX86 : public ConvolutionBase {
 public:
  // When the parameter's algorithm no longer applies to the shapes, chooses and packs again; with
  // the original weights released that is impossible, and the reshape fails with status 1.
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;

  int32_t algorithm = 0;
};

class ConvExecutorX86 : public Executor {
 public:
  void execute() override;

  const yew_x86_context *context = nullptr;
  const Tensor *bottom = nullptr;
  const float *bottomData = nullptr;
  const Tensor *weight = nullptr;
  const float *weightData = nullptr;
  const Tensor *bias = nullptr;
  const float *biasData = nullptr;
  const yew_x86_conv_param *record = nullptr;
  int32_t algorithm = -1;
  void *workspace = nullptr;
  const float *packed = nullptr;
  const Tensor *top = nullptr;
  float *topData = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
