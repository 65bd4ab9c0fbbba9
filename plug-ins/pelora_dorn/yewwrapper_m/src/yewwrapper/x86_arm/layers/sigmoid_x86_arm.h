// The logistic layer: out = 1 / (1 + exp(-in)).
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SIGMOID_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SIGMOID_X86_ARM_H

#include "layers/activation_common.h"

namespace hpc {
namespace yewwrapper {

// Gets its tensor fields from UnaryFields, so it declares none itself.
class SigmoidExecutorX86_ARM : public Executor, public UnaryFields {
 public:
  // Must run before execute, and again when the layer's tensors change, since execute reads just
  // the captured fields.
  void fill(const Layer &layer) { capture(layer); }
  void execute() override;
};

class SigmoidBase : public OneToOneLayer {};

class SigmoidX86_ARM : public SigmoidBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
