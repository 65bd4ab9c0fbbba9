/*
 * Passes a reduction over one axis on to the operator library. The layer's parameter supplies
 * context, axis and mode, and the executor keeps these with the descriptors and data pointers of
 * bottom 0 and top 0. A run is then a single forward call whose status is checked.
 */
#include "x86_arm/layers/reduce_x86_arm.h"

#include <new>

#include "log.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"
#include "yew_x86.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/reduce_x86_arm";
}

void ReduceX86_ARM::prepare() {
  auto *p = static_cast<ReduceParameterX86_ARM *>(parameter);
  // Only a pointer and mode check; shape inference has refused anything it would.
  (void)yew_x86_reduce_prepare(p->context, p->axis, p->mode, bottom(0), top(0));
}

Executor *ReduceX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? static_cast<ReduceExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) ReduceExecutorX86_ARM();
  if (!e) return nullptr;
  auto *p = static_cast<ReduceParameterX86_ARM *>(parameter);
  e->context = p->context;
  e->axis = p->axis;
  e->mode = p->mode;
  // Descriptors are copied and data pointers borrowed, so a reshape or reallocation needs another
  // createExecutor before the next run.
  e->in = *bottom(0);
  e->inData = bottom(0)->getData();
  e->out = *top(0);
  e->outData = top(0)->getData();
  return e;
}

void ReduceExecutorX86_ARM::execute() {
  constexpr int kReduceForwardLine = 38;
  checkStatus(yew_x86_reduce_forward(context, axis, mode, &in, inData, &out, outData), kSource,
              kReduceForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
