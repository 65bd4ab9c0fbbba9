/*
 * Turns a prior box layer into two library calls, one that checks and one that computes.
 * Preparation validates the parameter record against both bottoms and the top. An executor then
 * captures copies of the descriptors plus the context, record and output pointers, and its run
 * passes these to the forward call.
 */
#include "x86_arm/layers/priorbox_x86_arm.h"

#include <new>

#include "layers/detection_common.h"
#include "log.h"
#include "parameters/priorbox_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/priorbox_x86_arm";

const PriorBoxParameterBase &settings(const Layer &layer) {
  return *static_cast<const PriorBoxParameterBase *>(layer.getParameter());
}
}  // namespace

void PriorBoxX86_ARM::prepare() {
  constexpr int kPriorBoxCheckArgsLine = 17;
  const PriorBoxParameterBase &p = settings(*this);
  checkStatus(yew_x86_prior_box_check_args(p.context, p.record, bottom(0), bottom(1), top(0)),
              kSource, kPriorBoxCheckArgsLine);
}

Executor *PriorBoxX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? static_cast<PriorBoxExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) PriorBoxExecutorX86_ARM();
  // When wired refuses the layer, the executor goes back unfilled: a new one has null fields, a
  // reused one still has its previous ones.
  if (!e || !wired(*this, 2, 1)) return e;
  const PriorBoxParameterBase &p = settings(*this);
  e->context = p.context;
  e->record = p.record;
  e->feature = *bottom(0);
  e->image = *bottom(1);
  e->top = *top(0);
  // Only the top's memory is bound, since the forward call gets null for both inputs' data.
  e->topData = top(0)->getData();
  return e;
}

void PriorBoxExecutorX86_ARM::execute() {
  constexpr int kPriorBoxForwardLine = 37;
  // The boxes depend on the shapes only: no input data is read.
  checkStatus(
      yew_x86_prior_box_forward(context, record, nullptr, &feature, &image, nullptr, &top, topData),
      kSource, kPriorBoxForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
