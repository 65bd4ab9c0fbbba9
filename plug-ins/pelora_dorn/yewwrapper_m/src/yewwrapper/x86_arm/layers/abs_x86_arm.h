// The absolute value layer (sign bit cleared).
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ABS_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ABS_X86_ARM_H

#include "layers/activation_common.h"

namespace hpc {
namespace yewwrapper {

// execute does not go back to the layer; it works from the fields that fill captures, so fill has
// to run before the first execute.
class AbsExecutorX86_ARM : public Executor, public UnaryFields {
 public:
  void fill(const Layer &layer) { capture(layer); }
  void execute() override;
};

class AbsBase : public OneToOneLayer {};

class AbsX86_ARM : public AbsBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
