// The rectifier layers: ReLU (plain or leaky), ReLU6 (clamped to [0, 6], optionally leaky) and
// PReLU (learned slopes). All run one operator call over the bottom.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_RELU_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_RELU_X86_ARM_H

#include "layers/activation_common.h"

namespace hpc {
namespace yewwrapper {

// The fields of a rectifier call: mode, bottom, slope and top.
class SlopeCallFields : public UnaryFields {
 public:
  int32_t mode = 0;
  yew_x86_tensor_desc slope{};
  const void *slopeData = nullptr;
};

class ReLUExecutorX86_ARM : public Executor, public SlopeCallFields {
 public:
  void fill(const Layer &layer);
  void execute() override;
};

class ReLUX86_ARM : public OneToOneLayer {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

class ReLU6ExecutorX86_ARM : public Executor, public SlopeCallFields {
 public:
  void fill(const Layer &layer);
  void execute() override;
};

class ReLU6X86_ARM : public OneToOneLayer {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

class PReLUExecutorX86_ARM : public Executor, public SlopeCallFields {
 public:
  void fill(const Layer &layer);
  void execute() override;
};

class PReLUBase : public OneToOneLayer {};

class PReLUX86_ARM : public PReLUBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
