/*
 * Correlates a template over a search map through the backend. Reshape has the parameter shape the
 * top, prepare stores the scratch size for that shape, and createExecutor gathers what execute
 * passes on. Reshape must come first, since the size query reads the top.
 */
#include "x86_arm/layers/correlation2d_x86_arm.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kSource = "yewwrapper_m/src/yewwrapper/x86_arm/layers/correlation2d_x86_arm";
}

void Correlation2dBase::reshape() {
  paramOf<Correlation2dParameterBase>(*this)->shapeTops(bottoms, tops);
}

void Correlation2dX86_ARM::prepare() {
  constexpr int kCorrelation2dWorkspaceSizeLine = 31;
  Correlation2dParameterBase *p = paramOf<Correlation2dParameterBase>(*this);
  uint64_t bytes = 0;
  // The backend takes the search map before the template, so bottom 1 precedes bottom 0; swapping
  // them would exchange the two roles.
  checkStatus(yew_x86_correlation2d_workspace_size(p->context, bottom(1), bottom(0), top(0), &bytes,
                                                   static_cast<uint64_t>(p->groups)),
              kSource, kCorrelation2dWorkspaceSizeLine);
  workspaceSize = bytes;
}

Executor *Correlation2dX86_ARM::createExecutor(Executor *reuse) {
  auto *e = executorFor<Correlation2dExecutorX86_ARM>(reuse);
  if (!e) return nullptr;
  Correlation2dParameterBase *p = paramOf<Correlation2dParameterBase>(*this);
  e->context = p->context;
  e->search = bottom(1);
  e->searchData = static_cast<const float *>(dataOf(bottom(1)));
  e->templ = bottom(0);
  e->templData = static_cast<const float *>(dataOf(bottom(0)));
  e->workspace = workspace;
  e->top = top(0);
  e->topData = static_cast<float *>(dataOf(top(0)));
  // The group count is copied, so a later change in the parameter needs a refill. The cast does
  // not check the sign: a negative count would become a huge one.
  e->groups = static_cast<uint64_t>(p->groups);
  return e;
}

void Correlation2dExecutorX86_ARM::execute() {
  constexpr int kCorrelation2dForwardLine = 62;
  checkStatus(yew_x86_correlation2d_forward(context, search, searchData, templ, templData,
                                            workspace, top, topData, groups),
              kSource, kCorrelation2dForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
