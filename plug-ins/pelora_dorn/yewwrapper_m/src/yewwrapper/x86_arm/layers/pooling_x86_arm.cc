#include "x86_arm/layers/pooling_x86_arm.h"

#include <new>

#include "parameters/convolution_common.h"
#include "parameters/pooling_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/pooling_x86_arm";

PoolingParameterBase *poolParam(LayerParameter *p) {
  auto *pool = dynamic_cast<PoolingParameterBase *>(p);
  requireSetting(pool != nullptr, kSource, 16);
  return pool;
}

}  // namespace

void PoolingX86_ARM::prepare() {
  PoolingParameterBase *p = poolParam(parameter);
  uint64_t bytes = 0;
  checkStatus(yew_x86_pooling_workspace_size(p->context, p->record,
                                             requireTensor(bottoms, 0, kSource, 25),
                                             requireTensor(tops, 0, kSource, 25), &bytes),
              kSource, 25);
  workspaceSize = bytes;
}

Executor *PoolingX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? dynamic_cast<PoolingExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) PoolingExecutorX86_ARM();
  if (!e) return reuse;
  PoolingParameterBase *p = poolParam(parameter);
  e->context = p->context;
  e->record = p->record;
  e->bottom = bottom(0);
  e->bottomData = dataOf(e->bottom);
  e->top = top(0);
  e->topData = dataOf(e->top);
  e->workspace = workspace;
  return e;
}

void PoolingExecutorX86_ARM::execute() {
  const float alpha = 1.0f, beta = 0.0f;
  checkStatus(yew_x86_pooling_forward(context, record, &alpha, bottom, bottomData, &beta, top,
                                      topData, workspace),
              kSource, 52);
}

}  // namespace yewwrapper
}  // namespace hpc
