// The hyperbolic tangent layer.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_TANH_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_TANH_X86_ARM_H

#include "layers/activation_common.h"

namespace hpc {
namespace yewwrapper {

// execute reads the inherited UnaryFields, not the layer, so fill has to run before it.
class TanHExecutorX86_ARM : public Executor, public UnaryFields {
 public:
  void fill(const Layer &layer) { capture(layer); }
  void execute() override;
};

// Adds nothing to OneToOneLayer; it only gives the tanh layer a base type.
class TanHBase : public OneToOneLayer {};

class TanHX86_ARM : public TanHBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
