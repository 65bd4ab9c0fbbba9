/*
 * Declares the scales layer in two levels, shape checks in the base and operator calls below, plus
 * its executor.
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SCALES_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SCALES_X86_ARM_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class ScalesBase : public Layer {
 public:
  void reshape() override;
};

class ScalesX86_ARM : public ScalesBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

class ScalesExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  // The kernel takes alpha and beta in the data's precision.
  float alpha = 0.0f, beta = 0.0f;
  // Double copies of the same factors; execute passes pointers to one pair or the other, never a
  // mix.
  double alpha64 = 0.0, beta64 = 0.0;
  yew_x86_tensor_desc in{}, out{};
  const void *inData = nullptr;
  void *outData = nullptr;
  void *workspace = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
