// The x86/ARM interpolation layer and its executor.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_INTERP_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_INTERP_X86_ARM_H

#include "layers/interp_base.h"
#include "yew_x86_pool.h"

namespace hpc {
namespace yewwrapper {

// Adds the workspace query and the executor to InterpBase; both read their settings from the
// layer's parameter.
class InterpX86_ARM : public InterpBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

class InterpExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  const void *context = nullptr;
  // Borrowed from the parameter, not copied, so the parameter must outlive the executor's use of
  // it.
  const yew_x86_interp_param *record = nullptr;
  const Tensor *bottom = nullptr;
  const void *bottomData = nullptr;
  // Byte count from prepare(), passed along with the workspace pointer.
  uint64_t workspaceSize = 0;
  void *workspace = nullptr;
  const Tensor *top = nullptr;
  void *topData = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
