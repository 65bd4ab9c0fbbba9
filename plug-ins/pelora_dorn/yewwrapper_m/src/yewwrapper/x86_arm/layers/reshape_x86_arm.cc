// "Reshape": the bottom's values under a new shape, as a view of its memory.
#include "x86_arm/layers/reshape_x86_arm.h"

#include "parameters/reshape_base_param.h"

namespace hpc {
namespace yewwrapper {
class ReshapeExecutorX86_ARM : public ViewCopyExecutor {};

Executor *ReshapeX86_ARM::createExecutor(Executor *reuse) {
  return viewExecutor<ReshapeExecutorX86_ARM>(reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
