// The hard swish layer: out = in x min(max(in + 3, 0), 6) / 6.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_HSWISH_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_HSWISH_X86_ARM_H

#include "layers/activation_common.h"

namespace hpc {
namespace yewwrapper {

class HSwishExecutorX86_ARM : public Executor, public UnaryFields {
 public:
  void fill(const Layer &layer) { capture(layer); }
  void execute() override;
};

class HSwishX86_ARM : public OneToOneLayer {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
