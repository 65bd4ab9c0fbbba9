// Batch normalisation layers over stored statistics (BatchNorm).
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_BATCH_NORM_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_BATCH_NORM_X86_ARM_H

#include "layers/layer.h"
#include "yew_x86_elementwise.h"

namespace hpc {
namespace yewwrapper {

class BatchNormBase : public Layer {
 public:
  // The statistics were shaped for the channels at load: a later input shape must keep them.
  void reshape() override;
};

class BatchNormX86_ARM : public BatchNormBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

class BatchNormExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  yew_x86_context *context = nullptr;
  yew_x86_batch_norm_param_t *record = nullptr;
  yew_x86_tensor_desc in{}, mean{}, variance{}, factor{}, out{};
  const void *inData = nullptr, *meanData = nullptr, *varianceData = nullptr;
  void *factorData = nullptr;  // batch statistics update it
  void *outData = nullptr;
  void *workspace = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
