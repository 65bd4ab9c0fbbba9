/*
 * Runs the one-dimensional correlation through the backend. Reshape lets the parameter shape the
 * top, prepare stores the scratch size, createExecutor collects pointers and sizes, and execute
 * makes the call. Prepare must come before createExecutor, which copies the size it stored.
 */
#include "x86_arm/layers/correlation1d_x86_arm.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kSource = "yewwrapper_m/src/yewwrapper/x86_arm/layers/correlation1d_x86_arm";
}

void Correlation1DBase::reshape() {
  paramOf<Correlation1DParameterBase>(*this)->shapeTops(bottoms, tops);
}

void Correlation1DX86_ARM::prepare() {
  constexpr int kCorrelation1dWorkspaceSizeLine = 33;
  Correlation1DParameterBase *p = paramOf<Correlation1DParameterBase>(*this);
  uint64_t bytes = 0;
  checkStatus(
      yew_x86_correlation1d_workspace_size(p->context, bottom(0), top(0), p->record, &bytes),
      kSource, kCorrelation1dWorkspaceSizeLine);
  workspaceSize = bytes;
}

Executor *Correlation1DX86_ARM::createExecutor(Executor *reuse) {
  auto *e = executorFor<Correlation1DExecutorX86_ARM>(reuse);
  if (!e) return nullptr;
  Correlation1DParameterBase *p = paramOf<Correlation1DParameterBase>(*this);
  e->context = p->context;
  e->bottom0 = bottom(0);
  e->bottom0Data = static_cast<const float *>(dataOf(bottom(0)));
  // Only the first bottom's descriptor is kept, so it has to describe both maps.
  e->bottom1Data = static_cast<const float *>(dataOf(bottom(1)));
  e->record = p->record;
  // The forward call takes the size by address, so the executor passes its own copy and not the
  // layer's field.
  e->workspaceSize = workspaceSize;
  e->workspace = workspace;
  e->top = top(0);
  e->topData = static_cast<float *>(dataOf(top(0)));
  return e;
}

void Correlation1DExecutorX86_ARM::execute() {
  constexpr int kCorrelation1dForwardLine = 70;
  // These are passed by address and need to live only for the call.
  const float alpha = 1.0f, beta = 0.0f;
  checkStatus(yew_x86_correlation1d_forward(context, &alpha, bottom0, bottom0Data, bottom1Data,
                                            record, &workspaceSize, workspace, &beta, top, topData),
              kSource, kCorrelation1dForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
