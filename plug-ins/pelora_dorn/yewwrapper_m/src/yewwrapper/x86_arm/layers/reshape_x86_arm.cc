// "Reshape": the bottom's values under a new shape, as a view of its memory.
#include "layers/reshape_base.h"
#include "x86_arm/layers/shape_family.h"
#include "parameters/reshape_base_param.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace hpc {
namespace yewwrapper {
class ReshapeExecutorX86_ARM : public ViewCopyExecutor {};

class ReshapeX86_ARM : public ReshapeBase {
 public:
  Executor *createExecutor(Executor *reuse) override {
    return viewExecutor<ReshapeExecutorX86_ARM>(reuse);
  }
};

FamilyType reshapeFamilyType() {
  return familyType<ReshapeX86_ARM, ReshapeParameterX86_ARM>("Reshape");
}

}  // namespace yewwrapper
}  // namespace hpc
