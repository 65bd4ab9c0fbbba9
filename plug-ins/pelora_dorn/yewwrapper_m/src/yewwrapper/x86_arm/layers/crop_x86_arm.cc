// "Crop": the centred window of every plane.
#include "layers/crop_base.h"
#include "x86_arm/layers/shape_family.h"
#include "parameters/crop_base_param.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/crop_x86_arm";
}  // namespace

class CropExecutorX86_ARM : public Executor {
 public:
  void execute() override {
    checkStatus(yew_x86_crop_forward(context, &window, &kCopyAlpha, bottom, bottomData,
                                     &kCopyBeta, top, topData),
                kSource, 35);
  }

  yew_x86_context *context = nullptr;
  yew_x86_crop_param window{};
  const Tensor *bottom = nullptr;
  const void *bottomData = nullptr;
  const Tensor *top = nullptr;
  void *topData = nullptr;
};

class CropX86_ARM : public CropBase {
 public:
  void prepare() override {
    const auto &p = parameterOf<CropParameterBase>(*this, kSource, 45);
    requireTensors(bottoms, 1, tops, 1, kSource, 46);
    const yew_x86_crop_param w = p.windowFor(*bottoms[0]);
    checkStatus(yew_x86_crop_prepare(p.context, &w, bottoms[0], tops[0]), kSource, 48);
  }
  Executor *createExecutor(Executor *reuse) override {
    auto *e = executorFor<CropExecutorX86_ARM>(reuse);
    if (!e || bottoms.empty() || tops.empty()) return e;
    const auto &p = parameterOf<CropParameterBase>(*this, kSource, 53);
    e->context = p.context;
    e->window = p.windowFor(*bottoms[0]);
    e->bottom = bottoms[0];
    e->bottomData = bottoms[0]->getData();
    e->top = tops[0];
    e->topData = tops[0]->getData();
    return e;
  }
};

FamilyType cropFamilyType() { return familyType<CropX86_ARM, CropParameterX86_ARM>("Crop"); }

}  // namespace yewwrapper
}  // namespace hpc
