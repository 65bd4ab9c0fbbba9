/*
 * Wires an executor to the five bottoms, the top and the parameter's record, although its execute
 * does nothing; without an executor the result is null.
 */
#include "x86_arm/layers/adaptive_bilateral_slice_apply_x86_arm.h"

namespace hpc {
namespace yewwrapper {

Executor *ABSAX86_ARM::createExecutor(Executor *reuse) {
  auto *e = executorFor<ABSAExecutorX86_ARM>(reuse);
  if (!e) return nullptr;
  for (size_t i = 0; i < 5; ++i) e->bottomData[i] = dataOf(bottom(i));
  e->topData = dataOf(top(0));
  // Only a pointer is stored, so the record must outlive the executor's use of it.
  e->record = paramOf<ABSAParameterX86_ARM>(*this)->record;
  return e;
}

}  // namespace yewwrapper
}  // namespace hpc
