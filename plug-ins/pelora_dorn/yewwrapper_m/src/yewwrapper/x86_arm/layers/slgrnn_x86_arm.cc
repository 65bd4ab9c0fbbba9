/*
 * Binds the shared recurrent code to the SLGRNN operator entries through one table.
 */
#include "x86_arm/layers/slgrnn_x86_arm.h"

namespace hpc {
namespace yewwrapper {
namespace {
// Needs static storage, because executors keep its address. 89 is the line reported for the size
// query, 52 for the forward.
const SequenceRecurrentKernels kKernels = {"yewwrapper_m/src/yewwrapper/x86_arm/layers/slgrnn_x86_arm",
                                           89, 52, yew_x86_slgrnn_workspace_size,
                                           yew_x86_slgrnn_forward};
}

void SlgrnnX86_ARM::prepare() { prepareSequenceRecurrent(*this, kKernels); }

Executor *SlgrnnX86_ARM::createExecutor(Executor *reuse) {
  auto *e = executorFor<SlgrnnExecutorX86_ARM>(reuse);
  if (e) fillSequenceRecurrent(*this, kKernels, *e);
  return e;
}

}  // namespace yewwrapper
}  // namespace hpc
