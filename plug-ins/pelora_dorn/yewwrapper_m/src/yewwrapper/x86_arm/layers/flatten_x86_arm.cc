// "Flatten": a view of the bottom with a range of axes merged.
#include "layers/shape_common.h"
#include "parameters/flatten_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/flatten_base";
}

class FlattenBase : public Layer {
 public:
  void shareMemory() override {
    if (!bottoms.empty() && !tops.empty() && bottoms[0] && tops[0])
      shareBottomMemory(*bottoms[0], *tops[0]);
  }
  void reshape() override {
    parameterOf<FlattenParameterBase>(*this, kBaseSource, 20).shape(bottoms, tops, kBaseSource);
  }
};

class FlattenExecutorX86_ARM : public ViewCopyExecutor {};

class FlattenX86_ARM : public FlattenBase {
 public:
  Executor *createExecutor(Executor *reuse) override {
    auto *e = executorFor<FlattenExecutorX86_ARM>(reuse);
    if (e && !bottoms.empty() && !tops.empty()) e->fill(*bottoms[0], *tops[0]);
    return e;
  }
};

FamilyType flattenFamilyType() {
  return familyType<FlattenX86_ARM, FlattenParameterX86_ARM>("Flatten");
}

}  // namespace yewwrapper
}  // namespace hpc
