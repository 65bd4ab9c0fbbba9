// "Reshape": the bottom's values under a new shape, as a view of its memory.
#include "layers/shape_common.h"
#include "parameters/reshape_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/reshape_base";
}

class ReshapeBase : public Layer {
 public:
  void shareMemory() override {
    if (!bottoms.empty() && !tops.empty() && bottoms[0] && tops[0])
      shareBottomMemory(*bottoms[0], *tops[0]);
  }
  void reshape() override {
    parameterOf<ReshapeParameterBase>(*this, kBaseSource, 20).shape(bottoms, tops, kBaseSource);
  }
};

class ReshapeExecutorX86_ARM : public ViewCopyExecutor {};

class ReshapeX86_ARM : public ReshapeBase {
 public:
  Executor *createExecutor(Executor *reuse) override {
    auto *e = executorFor<ReshapeExecutorX86_ARM>(reuse);
    if (e && !bottoms.empty() && !tops.empty()) e->fill(*bottoms[0], *tops[0]);
    return e;
  }
};

FamilyType reshapeFamilyType() {
  return familyType<ReshapeX86_ARM, ReshapeParameterX86_ARM>("Reshape");
}

}  // namespace yewwrapper
}  // namespace hpc
