// "Flatten": a view of the bottom with a range of axes merged.
#include "x86_arm/layers/flatten_x86_arm.h"

#include "parameters/flatten_base_param.h"

namespace hpc {
namespace yewwrapper {
class FlattenExecutorX86_ARM : public ViewCopyExecutor {};

Executor *FlattenX86_ARM::createExecutor(Executor *reuse) {
  return viewExecutor<FlattenExecutorX86_ARM>(reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
