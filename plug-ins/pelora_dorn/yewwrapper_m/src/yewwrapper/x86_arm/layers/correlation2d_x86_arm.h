// The Correlation2d layer: grouped cross-correlation of a template bank (bottom 0) over a search
// map (bottom 1).
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_CORRELATION2D_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_CORRELATION2D_X86_ARM_H

#include "layers/sequence_common.h"
#include "parameters/correlation2d_base_param.h"

namespace hpc {
namespace yewwrapper {

class Correlation2dBase : public Layer {
 public:
  void reshape() override;
};

class Correlation2dX86_ARM : public Correlation2dBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

class Correlation2dExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  const yew_x86_context *context = nullptr;
  const Tensor *search = nullptr;
  const float *searchData = nullptr;
  const Tensor *templ = nullptr;
  const float *templData = nullptr;
  void *workspace = nullptr;
  const Tensor *top = nullptr;
  float *topData = nullptr;
  uint64_t groups = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
