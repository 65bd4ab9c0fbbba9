// "Crop": the centred window of every plane.
#include "x86_arm/layers/crop_x86_arm.h"

#include "parameters/crop_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/crop_x86_arm";
}  // namespace

// Holds its own copy of the window but borrows the tensors and their data, so the layer's bottoms
// and tops must outlive it and stay where they were when createExecutor ran.
class CropExecutorX86_ARM : public Executor {
 public:
  void execute() override {
    constexpr int kCropForwardLine = 35;
    checkStatus(yew_x86_crop_forward(context, &window, &kCopyAlpha, bottom, bottomData, &kCopyBeta,
                                     top, topData),
                kSource, kCropForwardLine);
  }

  yew_x86_context *context = nullptr;
  yew_x86_crop_param window{};
  const Tensor *bottom = nullptr;
  const void *bottomData = nullptr;
  const Tensor *top = nullptr;
  void *topData = nullptr;
};

void CropX86_ARM::prepare() {
  constexpr int kParameterOfLine = 45;
  constexpr int kTensorsLine = 46;
  constexpr int kCropPrepareLine = 48;
  const auto &p = parameterOf<CropParameterBase>(*this, kSource, kParameterOfLine);
  requireTensors(bottoms, 1, tops, 1, kSource, kTensorsLine);
  // The window is derived from the bottom's shape and kept local. createExecutor derives it again,
  // so after a shape change both methods have to run before the next execute.
  const yew_x86_crop_param w = p.windowFor(*bottoms[0]);
  checkStatus(yew_x86_crop_prepare(p.context, &w, bottoms[0], tops[0]), kSource, kCropPrepareLine);
}

Executor *CropX86_ARM::createExecutor(Executor *reuse) {
  constexpr int kParameterOfLine = 53;
  auto *e = executorFor<CropExecutorX86_ARM>(reuse);
  // Tested before the first element is touched. With no bottom or no top the executor goes back
  // unfilled, so a new one still has its null pointers.
  if (!e || bottoms.empty() || tops.empty()) return e;
  const auto &p = parameterOf<CropParameterBase>(*this, kSource, kParameterOfLine);
  e->context = p.context;
  e->window = p.windowFor(*bottoms[0]);
  e->bottom = bottoms[0];
  e->bottomData = bottoms[0]->getData();
  e->top = tops[0];
  e->topData = tops[0]->getData();
  return e;
}

}  // namespace yewwrapper
}  // namespace hpc
