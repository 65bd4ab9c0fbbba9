// "Split": every top is a view of the bottom; nothing runs.
#include "x86_arm/layers/split_x86_arm.h"

#include "parameters/split_base_param.h"

namespace hpc {
namespace yewwrapper {
class SplitExecutorX86_ARM : public Executor {};

Executor *SplitX86_ARM::createExecutor(Executor *reuse) {
  return executorFor<SplitExecutorX86_ARM>(reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
