// "Permute": reorders the four axes.
#include "layers/permute_base.h"
#include "x86_arm/layers/shape_family.h"
#include "parameters/permute_base_param.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/permute_x86_arm";
}  // namespace

class PermuteExecutorX86_ARM : public Executor {
 public:
  void execute() override {
    checkStatus(yew_x86_permute_forward(context, count, order, &kCopyAlpha, bottom, bottomData,
                                        &kCopyBeta, top, topData, workspace),
                kSource, 35);
  }

  yew_x86_context *context = nullptr;
  uint64_t count = 0;
  uint64_t order[4] = {0, 1, 2, 3};
  const Tensor *bottom = nullptr;
  const void *bottomData = nullptr;
  const Tensor *top = nullptr;
  void *topData = nullptr;
  void *workspace = nullptr;
};

class PermuteX86_ARM : public PermuteBase {
 public:
  void prepare() override {
    const auto &p = parameterOf<PermuteParameterBase>(*this, kSource, 50);
    requireTensors(bottoms, 1, tops, 1, kSource, 51);
    uint64_t count, order[4];
    p.runOrder(count, order);
    uint64_t bytes = 0;
    checkStatus(yew_x86_permute_workspace_size(p.context, count, order, bottoms[0], tops[0], &bytes),
                kSource, 55);
    workspaceSize = bytes;
  }
  Executor *createExecutor(Executor *reuse) override {
    auto *e = executorFor<PermuteExecutorX86_ARM>(reuse);
    if (!e || bottoms.empty() || tops.empty()) return e;
    const auto &p = parameterOf<PermuteParameterBase>(*this, kSource, 62);
    e->context = p.context;
    p.runOrder(e->count, e->order);
    e->bottom = bottoms[0];
    e->bottomData = bottoms[0]->getData();
    e->top = tops[0];
    e->topData = tops[0]->getData();
    e->workspace = workspace;
    return e;
  }
};

FamilyType permuteFamilyType() {
  return familyType<PermuteX86_ARM, PermuteParameterX86_ARM>("Permute");
}

}  // namespace yewwrapper
}  // namespace hpc
