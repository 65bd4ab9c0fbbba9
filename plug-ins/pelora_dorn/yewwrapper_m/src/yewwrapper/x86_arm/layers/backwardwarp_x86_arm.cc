/*
 * Captures a layer's context, image and data pointers in an executor, whose execute makes the
 * backend call and hands the status to checkStatus.
 */
#include "x86_arm/layers/backwardwarp_x86_arm.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kSource = "yewwrapper_m/src/yewwrapper/x86_arm/layers/backwardwarp_x86_arm";
}

Executor *BackwardWarpX86_ARM::createExecutor(Executor *reuse) {
  auto *e = executorFor<BackwardWarpExecutorX86_ARM>(reuse);
  if (!e) return nullptr;
  e->context = parameter->context;
  // Only the image travels with its descriptor; flow and top reach the backend as bare data.
  e->image = bottom(0);
  e->imageData = dataOf(bottom(0));
  e->flowData = dataOf(bottom(1));
  e->topData = dataOf(top(0));
  return e;
}

void BackwardWarpExecutorX86_ARM::execute() {
  checkStatus(yew_x86_backward_warp_forward(context, image, imageData, flowData, topData), kSource,
              45);
}

}  // namespace yewwrapper
}  // namespace hpc
