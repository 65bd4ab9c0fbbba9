// "Concat": joins the bottoms along one axis.
#include "layers/concat_base.h"
#include "x86_arm/layers/shape_family.h"
#include "parameters/concat_base_param.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/concat_x86_arm";
}  // namespace

class ConcatExecutorX86_ARM : public Executor {
 public:
  void execute() override {
    checkStatus(yew_x86_concat_forward(context, axis, &kCopyAlpha, bottomDescs.size(),
                                       bottomDescs.data(), bottomData.data(), &kCopyBeta, top,
                                       topData),
                kSource, 35);
  }

  yew_x86_context *context = nullptr;
  uint64_t axis = 0;
  std::vector<const yew_x86_pool_desc *> bottomDescs;
  std::vector<const void *> bottomData;
  const Tensor *top = nullptr;
  void *topData = nullptr;
};

class ConcatX86_ARM : public ConcatBase {
 public:
  Executor *createExecutor(Executor *reuse) override {
    auto *e = executorFor<ConcatExecutorX86_ARM>(reuse);
    if (!e || tops.empty()) return e;
    const auto &p = parameterOf<ConcatParameterBase>(*this, kSource, 50);
    e->context = p.context;
    e->axis = static_cast<uint64_t>(static_cast<int64_t>(p.axis));
    e->bottomDescs.assign(bottoms.begin(), bottoms.end());
    e->bottomData.clear();
    for (const Tensor *b : bottoms) e->bottomData.push_back(b->getData());
    e->top = tops[0];
    e->topData = tops[0]->getData();
    return e;
  }
};

FamilyType concatFamilyType() {
  return familyType<ConcatX86_ARM, ConcatParameterX86_ARM>("Concat");
}

}  // namespace yewwrapper
}  // namespace hpc
