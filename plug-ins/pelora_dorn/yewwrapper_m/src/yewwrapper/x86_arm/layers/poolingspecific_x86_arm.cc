/*
 * Stands in for an operator without a kernel: prepare logs a message, and createExecutor still
 * captures the settings and tensors although the executor's execute does nothing.
 */
#include "x86_arm/layers/poolingspecific_x86_arm.h"

#include <new>

#include "layers/detection_common.h"
#include "log.h"
#include "parameters/poolingspecific_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/poolingspecific_x86_arm";

const PoolingSpecificParameterBase &settings(const Layer &layer) {
  return *static_cast<const PoolingSpecificParameterBase *>(layer.getParameter());
}
}  // namespace

// Leaves workspaceSize alone, as no kernel needs scratch memory.
void PoolingSpecificX86_ARM::prepare() {
  constexpr int kMessageLine = 14;
  logLine(stderr, kSource, kMessageLine, "PoolingSpecific X86 NOT-IMPLEMENTED\n");
}

Executor *PoolingSpecificX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? static_cast<PoolingSpecificExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) PoolingSpecificExecutorX86_ARM();
  // Stops before bottom(0) and top(0) are touched when the layer fails the one-input, one-output
  // test; e comes back without being refilled, or null.
  if (!e || !wired(*this, 1, 1)) return e;
  const PoolingSpecificParameterBase &p = settings(*this);
  e->context = p.context;
  e->record = p.record;
  e->bottom = *bottom(0);
  e->bottomData = bottom(0)->getData();
  e->top = *top(0);
  e->topData = top(0)->getData();
  e->workspace = workspace;
  return e;
}

}  // namespace yewwrapper
}  // namespace hpc
