// The BilinearSample layer: samples the image (bottom 1) at the normalised grid (bottom 0).
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_BILINEAR_SAMPLE_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_BILINEAR_SAMPLE_X86_ARM_H

#include "layers/sequence_common.h"
#include "parameters/bilinearsample_base_param.h"

namespace hpc {
namespace yewwrapper {

class BilinearSampleBase : public Layer {
 public:
  // The shapes come from a static call on the tensor lists, so no parameter object is consulted.
  void reshape() override { BilinearSampleParameterBase::shapeTops(bottoms, tops); }
};

class BilinearSampleX86_ARM : public BilinearSampleBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

// Holds all that execute passes to the backend, so a run does not go back to the layer. The
// pointers are borrowed and last only as long as the layer's tensors and their memory.
class BilinearSampleExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  const yew_x86_context *context = nullptr;
  const Tensor *grid = nullptr;
  const void *gridData = nullptr;
  const Tensor *image = nullptr;
  const void *imageData = nullptr;
  const Tensor *top = nullptr;
  void *topData = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
