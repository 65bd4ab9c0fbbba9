// "Flatten": a view of the bottom with a range of axes merged.
#include "layers/flatten_base.h"
#include "x86_arm/layers/shape_family.h"
#include "parameters/flatten_base_param.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace hpc {
namespace yewwrapper {
class FlattenExecutorX86_ARM : public ViewCopyExecutor {};

class FlattenX86_ARM : public FlattenBase {
 public:
  Executor *createExecutor(Executor *reuse) override {
    return viewExecutor<FlattenExecutorX86_ARM>(reuse);
  }
};

FamilyType flattenFamilyType() {
  return familyType<FlattenX86_ARM, FlattenParameterX86_ARM>("Flatten");
}

}  // namespace yewwrapper
}  // namespace hpc
