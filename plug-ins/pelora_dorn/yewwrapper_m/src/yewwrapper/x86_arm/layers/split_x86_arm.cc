// "Split": every top is a view of the bottom; nothing runs.
#include "layers/shape_common.h"
#include "parameters/split_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/split_base";
}

class SplitBase : public Layer {
 public:
  void shareMemory() override {
    if (bottoms.empty() || !bottoms[0]) return;
    for (Tensor *t : tops)
      if (t) shareBottomMemory(*bottoms[0], *t);
  }
  void reshape() override { SplitParameterBase::shape(bottoms, tops, kBaseSource); }
};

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
