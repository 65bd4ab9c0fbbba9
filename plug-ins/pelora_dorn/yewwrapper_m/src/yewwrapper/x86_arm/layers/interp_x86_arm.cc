/*
 * Runs interpolation through the operator library. prepare() asks for the workspace size for the
 * current bottom and top, so it depends on their shapes being set. createExecutor() then collects
 * the record, tensors, data and workspace, and execute() passes them on in one call.
 */
#include "x86_arm/layers/interp_x86_arm.h"

#include <new>

#include "parameters/convolution_common.h"
#include "parameters/interp_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/interp_x86_arm";

InterpParameterBase *interpParam(LayerParameter *p) {
  constexpr int kSettingLine = 16;
  // The checked cast gives null for a parameter of another class, which requireSetting() is told
  // about together with the source position.
  auto *interp = dynamic_cast<InterpParameterBase *>(p);
  requireSetting(interp != nullptr, kSource, kSettingLine);
  return interp;
}

}  // namespace

void InterpX86_ARM::prepare() {
  constexpr int kTensorsLine = 25;
  InterpParameterBase *p = interpParam(parameter);
  uint64_t bytes = 0;
  checkStatus(yew_x86_interp_workspace_size(p->context, p->record,
                                            requireTensor(bottoms, 0, kSource, kTensorsLine),
                                            requireTensor(tops, 0, kSource, kTensorsLine), &bytes),
              kSource, kTensorsLine);
  workspaceSize = bytes;
}

Executor *InterpX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? dynamic_cast<InterpExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) InterpExecutorX86_ARM();
  // Two cases end here: a failed allocation returns null, and a reuse executor of another class is
  // returned untouched.
  if (!e) return reuse;
  InterpParameterBase *p = interpParam(parameter);
  e->context = p->context;
  e->record = p->record;
  e->bottom = bottom(0);
  e->bottomData = dataOf(e->bottom);
  // Size and pointer go to the library together, so both must belong to the same prepare().
  e->workspaceSize = workspaceSize;
  e->workspace = workspace;
  e->top = top(0);
  e->topData = dataOf(e->top);
  return e;
}

void InterpExecutorX86_ARM::execute() {
  constexpr int kInterpForwardLine = 52;
  checkStatus(yew_x86_interp_forward(context, record, bottom, bottomData, workspaceSize, workspace,
                                     top, topData),
              kSource, kInterpForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
