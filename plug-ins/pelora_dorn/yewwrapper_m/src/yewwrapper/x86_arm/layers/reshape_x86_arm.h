// "Reshape": the bottom's values under a new shape, as a view of its memory.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_RESHAPE_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_RESHAPE_X86_ARM_H

#include "layers/reshape_base.h"

namespace hpc {
namespace yewwrapper {

class ReshapeX86_ARM : public ReshapeBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
