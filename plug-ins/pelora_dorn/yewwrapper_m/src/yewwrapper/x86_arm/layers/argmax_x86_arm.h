// The arg-max layer on x86, computed in the layer library for FLOAT32 and UINT8 bottoms.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ARG_MAX_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ARG_MAX_X86_ARM_H

#include "layers/argmax_base.h"

namespace hpc {
namespace yewwrapper {

class ArgMaxX86_ARM : public ArgMaxBase {
 public:
  void prepare() override;
  // NULL for a bottom that is neither FLOAT32 nor UINT8.
  Executor *createExecutor(Executor *reuse) override;
};

template <class T>
class ArgMaxExecutorX86_ARM : public Executor {
 public:
  void execute() override {
    argMaxForward(bottomData, bottom, settings, workspace, topData);
  }

  const T *bottomData = nullptr;
  yew_x86_tensor_desc bottom{};
  ArgMaxSettings settings{};
  void *workspace = nullptr;
  T *topData = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
