// The Correlation1D layer: horizontal displacement correlation of two maps of one shape.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_CORRELATION1D_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_CORRELATION1D_X86_ARM_H

#include "layers/sequence_common.h"
#include "parameters/correlation1d_base_param.h"

namespace hpc {
namespace yewwrapper {

// Leaves shape inference to the parameter object, which must therefore be set before reshape.
class Correlation1DBase : public Layer {
 public:
  void reshape() override;
};

class Correlation1DX86_ARM : public Correlation1DBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

// Carries one run's arguments, borrowed from the layer and its parameter; both must outlive it.
class Correlation1DExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  const yew_x86_context *context = nullptr;
  const Tensor *bottom0 = nullptr;
  const float *bottom0Data = nullptr;
  // Has no descriptor beside it: the map is read with the shape of bottom0.
  const float *bottom1Data = nullptr;
  const yew_x86_correlation1d_param *record = nullptr;
  // Size in bytes of the workspace, as found by prepare.
  uint64_t workspaceSize = 0;
  void *workspace = nullptr;
  const Tensor *top = nullptr;
  float *topData = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
