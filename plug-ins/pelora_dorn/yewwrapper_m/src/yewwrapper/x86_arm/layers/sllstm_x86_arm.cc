/*
 * Binds the shared recurrent code to the SLLSTM operator entries through one table.
 */
#include "x86_arm/layers/sllstm_x86_arm.h"

namespace hpc {
namespace yewwrapper {
namespace {
// Needs static storage, because executors keep its address. 40 is the line reported for the size
// query, 60 for the forward.
const SequenceRecurrentKernels kKernels = {"yewwrapper_m/src/yewwrapper/x86_arm/layers/sllstm_x86_arm",
                                           40, 60, yew_x86_sllstm_workspace_size,
                                           yew_x86_sllstm_forward};
}

void SllstmX86_ARM::prepare() { prepareSequenceRecurrent(*this, kKernels); }

Executor *SllstmX86_ARM::createExecutor(Executor *reuse) {
  auto *e = executorFor<SllstmExecutorX86_ARM>(reuse);
  if (e) fillSequenceRecurrent(*this, kKernels, *e);
  return e;
}

}  // namespace yewwrapper
}  // namespace hpc
