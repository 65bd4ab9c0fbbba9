/*
 * Pools through the library. prepare asks for the scratch size and stores it in workspaceSize,
 * createExecutor captures the settings, tensors and workspace, and execute makes the single
 * forward call.
 */
#include "x86_arm/layers/pooling_x86_arm.h"

#include <new>

#include "parameters/convolution_common.h"
#include "parameters/pooling_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/pooling_x86_arm";

// Uses a checked cast, so a missing parameter or one of another class fails the setting test
// before its fields are read.
PoolingParameterBase *poolParam(LayerParameter *p) {
  constexpr int kSettingLine = 16;
  auto *pool = dynamic_cast<PoolingParameterBase *>(p);
  requireSetting(pool != nullptr, kSource, kSettingLine);
  return pool;
}

}  // namespace

void PoolingX86_ARM::prepare() {
  constexpr int kTensorsLine = 25;
  PoolingParameterBase *p = poolParam(parameter);
  uint64_t bytes = 0;
  checkStatus(yew_x86_pooling_workspace_size(p->context, p->record,
                                             requireTensor(bottoms, 0, kSource, kTensorsLine),
                                             requireTensor(tops, 0, kSource, kTensorsLine), &bytes),
              kSource, kTensorsLine);
  workspaceSize = bytes;
}

Executor *PoolingX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? dynamic_cast<PoolingExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) PoolingExecutorX86_ARM();
  // A null e means either a failed allocation, where reuse is null as well, or a reuse of another
  // type, which is returned unchanged.
  if (!e) return reuse;
  PoolingParameterBase *p = poolParam(parameter);
  e->context = p->context;
  e->record = p->record;
  // Keeps a pointer to the tensor, so shape changes show through, whereas the data address below
  // is fixed until the next createExecutor.
  e->bottom = bottom(0);
  e->bottomData = dataOf(e->bottom);
  e->top = top(0);
  e->topData = dataOf(e->top);
  e->workspace = workspace;
  return e;
}

void PoolingExecutorX86_ARM::execute() {
  constexpr int kPoolingForwardLine = 52;
  const float alpha = 1.0f, beta = 0.0f;
  checkStatus(yew_x86_pooling_forward(context, record, &alpha, bottom, bottomData, &beta, top,
                                      topData, workspace),
              kSource, kPoolingForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
