// "Clip": a type the x86 backend knows but does not compute. The engine refuses to run a
// network holding one rather than hand on whatever its top held.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_CLIP_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_CLIP_X86_ARM_H

#include "layers/activation_common.h"
#include "layers/clip_base.h"

namespace hpc {
namespace yewwrapper {

class ClipExecutorX86_ARM : public Executor, public UnaryFields {
 public:
  void fill(const Layer &layer) { capture(layer); }
  void execute() override;
};

class ClipX86_ARM : public ClipBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
