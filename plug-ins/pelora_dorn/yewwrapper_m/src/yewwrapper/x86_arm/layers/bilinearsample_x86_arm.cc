/*
 * Splits the sampling into a check and a run. Prepare has the backend vet the grid, image and top,
 * createExecutor captures them, and execute passes them on to the forward call.
 */
#include "x86_arm/layers/bilinearsample_x86_arm.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kSource = "yewwrapper_m/src/yewwrapper/x86_arm/layers/bilinearsample_x86_arm";
}

void BilinearSampleX86_ARM::prepare() {
  constexpr int kBilinearSampleCheckArgsLine = 25;
  checkStatus(yew_x86_bilinear_sample_check_args(parameter->context, bottom(0), bottom(1), top(0)),
              kSource, kBilinearSampleCheckArgsLine);
}

Executor *BilinearSampleX86_ARM::createExecutor(Executor *reuse) {
  auto *e = executorFor<BilinearSampleExecutorX86_ARM>(reuse);
  if (!e) return nullptr;
  e->context = parameter->context;
  // Tensors are kept by pointer, so they must outlive the executor; the data addresses are read
  // once here and need a refill if they move.
  e->grid = bottom(0);
  e->gridData = dataOf(bottom(0));
  e->image = bottom(1);
  e->imageData = dataOf(bottom(1));
  e->top = top(0);
  e->topData = dataOf(top(0));
  return e;
}

void BilinearSampleExecutorX86_ARM::execute() {
  constexpr int kBilinearSampleForwardLine = 50;
  checkStatus(
      yew_x86_bilinear_sample_forward(context, grid, gridData, image, imageData, top, topData),
      kSource, kBilinearSampleForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
