// "Axpy": a type the x86 backend knows but does not compute. The engine refuses to run a
// network holding one rather than hand on whatever its top held.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_AXPY_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_AXPY_X86_ARM_H

#include "layers/activation_common.h"

namespace hpc {
namespace yewwrapper {

class AxpyExecutorX86_ARM : public Executor {
 public:
  void fill(const Layer &layer);
  void execute() override;

  void *context = nullptr;
  yew_x86_tensor_desc bottoms[3]{};
  const void *bottomData[3] = {nullptr, nullptr, nullptr};
  yew_x86_tensor_desc top{};
  void *topData = nullptr;
};

class AxpyX86_ARM : public Layer {
 public:
  void reshape() override;
  Executor *createExecutor(Executor *reuse) override;
  bool computesNothing() const override { return true; }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
