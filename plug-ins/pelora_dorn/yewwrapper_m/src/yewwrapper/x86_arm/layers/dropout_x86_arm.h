// Dropout at inference: the top is a view of the bottom's memory and nothing is computed.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_DROPOUT_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_DROPOUT_X86_ARM_H

#include "layers/activation_common.h"

namespace hpc {
namespace yewwrapper {

// Copies only when the caller gave the top memory of its own (an output of the network): a
// view cannot fill the caller's buffer.
class DropoutExecutorX86_ARM : public Executor {
 public:
  void fill(const Layer &layer);
  void execute() override;

  const void *source = nullptr;
  void *target = nullptr;
  uint64_t bytes = 0;
};

class DropoutBase : public OneToOneLayer {
 public:
  void shareMemory() override;
  // Follows the bottom when the caller moved it to memory of its own after planning.
  void reshape() override;
};

class DropoutX86_ARM : public DropoutBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
