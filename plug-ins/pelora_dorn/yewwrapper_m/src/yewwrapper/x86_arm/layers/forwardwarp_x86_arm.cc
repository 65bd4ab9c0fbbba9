/*
 * Sizes the scratch memory of the forward warp and runs it through one library call. prepare()
 * sets workspaceSize, createExecutor() copies the context and the raw data and workspace pointers,
 * and execute() reads nothing but those copies. An executor therefore has to be filled again
 * whenever a tensor's data or the workspace moves.
 */
#include "x86_arm/layers/forwardwarp_x86_arm.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kSource = "yewwrapper_m/src/yewwrapper/x86_arm/layers/forwardwarp_x86_arm";
}

// Two accumulators (sum and weight) of the second image, each of the first image's size.
void ForwardWarpX86_ARM::prepare() {
  const Tensor *b0 = bottom(0);
  const uint64_t count = checkedProduct({static_cast<uint64_t>(b0->dims[0]),
                                         static_cast<uint64_t>(b0->dims[1]),
                                         static_cast<uint64_t>(b0->dims[2]),
                                         static_cast<uint64_t>(b0->dims[3])});
  // The factors are elements, two accumulators and bytes per element: an 8 x 4 x 3 x 1 image has
  // 96 elements and takes 768 bytes as float32, 384 as float16.
  if (b0->data_type == ELEM_FLOAT32)
    workspaceSize = checkedProduct({count, 2, 4});
  else if (b0->data_type == ELEM_FLOAT16)
    workspaceSize = checkedProduct({count, 2, 2});
}

Executor *ForwardWarpX86_ARM::createExecutor(Executor *reuse) {
  auto *e = executorFor<ForwardWarpExecutorX86_ARM>(reuse);
  if (!e) return nullptr;
  e->context = parameter->context;
  e->bottom0 = bottom(0);
  for (size_t i = 0; i < 4; ++i) e->bottomData[i] = dataOf(bottom(i));
  for (size_t i = 0; i < 2; ++i) e->topData[i] = dataOf(top(i));
  e->workspace = workspace;
  return e;
}

void ForwardWarpExecutorX86_ARM::execute() {
  constexpr int kForwardWarpForwardLine = 70;
  checkStatus(
      yew_x86_forward_warp_forward(context, bottom0, bottomData[0], bottomData[1], bottomData[2],
                                   bottomData[3], topData[0], topData[1], workspace),
      kSource, kForwardWarpForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
