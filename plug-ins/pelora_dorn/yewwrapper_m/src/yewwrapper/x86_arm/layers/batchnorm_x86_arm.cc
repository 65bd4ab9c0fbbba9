/*
 * Runs batch normalisation through the backend in stages. Reshape checks the input against the
 * statistics held by the parameter, prepare asks for the scratch size, createExecutor gathers
 * descriptors and pointers, and execute makes the forward call from the executor alone. The size
 * must be known before the workspace is provided, and the workspace must be set before
 * createExecutor copies its address.
 */
#include "x86_arm/layers/batchnorm_x86_arm.h"

#include <new>

#include "log.h"
#include "parameters/normalisation_common.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/batchnorm_x86_arm";

// The cast is unchecked, so the layer's parameter must really be of this type.
BatchNormParameterX86_ARM *params(const Layer &layer) {
  return static_cast<BatchNormParameterX86_ARM *>(layer.parameter);
}
}  // namespace

void BatchNormBase::reshape() {
  constexpr int kTensorsLine = 20;
  constexpr int kBatchNormCheckLine = 24;
  requireTensors(bottoms, tops, 1, kSource, kTensorsLine);
  // The check below is given the top, so the base reshape comes first.
  Layer::reshape();
  BatchNormParameterX86_ARM *p = params(*this);
  checkStatus(
      yew_x86_batch_norm_check(p->record, bottom(0), &p->mean, &p->variance, &p->factor, top(0)),
      kSource, kBatchNormCheckLine);
}

void BatchNormX86_ARM::prepare() {
  constexpr int kBatchNormWorkspaceSizeLine = 33;
  BatchNormParameterX86_ARM *p = params(*this);
  size_t bytes = 0;
  checkStatus(yew_x86_batch_norm_workspace_size(p->context, p->record, bottom(0), &p->mean,
                                                &p->variance, &p->factor, top(0), &bytes),
              kSource, kBatchNormWorkspaceSizeLine);
  workspaceSize = bytes;
}

Executor *BatchNormX86_ARM::createExecutor(Executor *reuse) {
  // A reused executor is downcast unchecked and must be of this class; a failed allocation gives
  // null instead of throwing.
  auto *e = reuse ? static_cast<BatchNormExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) BatchNormExecutorX86_ARM();
  if (!e) return nullptr;
  BatchNormParameterX86_ARM *p = params(*this);
  e->context = p->context;
  e->record = p->record;
  // Descriptors are copied by value but data pointers are borrowed, so a change of shape or a move
  // of memory needs a refill.
  e->in = *bottom(0);
  e->inData = bottom(0)->getData();
  e->mean = p->mean;
  e->meanData = p->mean.getData();
  e->variance = p->variance;
  e->varianceData = p->variance.getData();
  e->factor = p->factor;
  e->factorData = p->factor.getData();
  e->out = *top(0);
  e->outData = top(0)->getData();
  e->workspace = workspace;
  return e;
}

void BatchNormExecutorX86_ARM::execute() {
  constexpr int kBatchNormForwardLine = 66;
  const float alpha = 1.0f, beta = 0.0f;
  checkStatus(yew_x86_batch_norm_forward(context, record, &alpha, &in, inData, &mean, meanData,
                                         &variance, varianceData, &factor, factorData, &beta, &out,
                                         outData, workspace),
              kSource, kBatchNormForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
