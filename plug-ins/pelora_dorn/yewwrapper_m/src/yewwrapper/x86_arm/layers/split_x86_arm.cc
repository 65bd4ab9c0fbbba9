// "Split": every top is a view of the bottom; nothing runs.
#include "layers/split_base.h"
#include "x86_arm/layers/shape_family.h"
#include "parameters/split_base_param.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace hpc {
namespace yewwrapper {
class SplitExecutorX86_ARM : public Executor {};

class SplitX86_ARM : public SplitBase {
 public:
  Executor *createExecutor(Executor *reuse) override {
    return executorFor<SplitExecutorX86_ARM>(reuse);
  }
};

FamilyType splitFamilyType() { return familyType<SplitX86_ARM, SplitParameterX86_ARM>("Split"); }

}  // namespace yewwrapper
}  // namespace hpc
