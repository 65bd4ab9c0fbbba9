/*
 * Infers the top's shape through the parameter, then only reports: prepare and execute each print
 * the same message to stderr, and the top's data is not written.
 */
#include "x86_arm/layers/bilateral_slice_apply_x86_arm.h"

#include <cstdio>

namespace hpc {
namespace yewwrapper {

void BilateralSliceApplyBase::reshape() {
  paramOf<BilateralSliceApplyParameterBase>(*this)->shapeTops(bottoms, tops);
}

void BilateralSliceApplyX86_ARM::prepare() {
  fputs("not support BilateralSliceApply layer in x86\n", stderr);
}

Executor *BilateralSliceApplyX86_ARM::createExecutor(Executor *reuse) {
  auto *e = executorFor<BilateralSliceApplyExecutorX86_ARM>(reuse);
  if (!e) return nullptr;
  e->context = parameter->context;
  // The record is borrowed from the parameter, which must outlive the executor.
  e->record = paramOf<BilateralSliceApplyParameterBase>(*this)->record;
  // The executor's arrays hold exactly three bottoms.
  for (size_t i = 0; i < 3; ++i) {
    e->bottomTensor[i] = bottom(i);
    e->bottomData[i] = dataOf(bottom(i));
  }
  e->top = top(0);
  e->topData = dataOf(top(0));
  e->workspace = workspace;
  return e;
}

void BilateralSliceApplyExecutorX86_ARM::execute() {
  fputs("not support BilateralSliceApply layer in x86\n", stderr);
}

}  // namespace yewwrapper
}  // namespace hpc
