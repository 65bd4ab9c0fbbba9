// "Reshape": the bottom's values under a new shape, as a view of its memory.
#include "layers/shape_common.h"
#include "parameters/reshape_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/reshape_base";
}

class ReshapeBase : public ViewLayer<ReshapeParameterBase> {
 public:
  ReshapeBase() : ViewLayer(kBaseSource) {}
};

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
