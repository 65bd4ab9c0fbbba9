/*
 * Applies alpha and beta to one bottom through the operator library. prepare sizes the workspace,
 * createExecutor snapshots descriptors, pointers and factors, and execute chooses the precision of
 * the factors by element type.
 */
#include "x86_arm/layers/scales_x86_arm.h"

#include <new>

#include "log.h"
#include "parameters/normalisation_common.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"
#include "yew_x86.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/scales_x86_arm";
constexpr int32_t kFloat64 = 111;
}  // namespace

void ScalesBase::reshape() {
  constexpr int kTensorsLine = 17;
  // The tensor check comes before the base reshape, which then works on lists already checked.
  requireTensors(bottoms, tops, 1, kSource, kTensorsLine);
  Layer::reshape();
}

void ScalesX86_ARM::prepare() {
  constexpr int kScalesWorkspaceSizeLine = 56;
  auto *p = static_cast<ScalesParameterX86_ARM *>(parameter);
  size_t size = 0;
  checkStatus(yew_x86_scales_workspace_size(p->context, bottom(0), top(0), &size), kSource,
              kScalesWorkspaceSizeLine);
  workspaceSize = size;
}

Executor *ScalesX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? static_cast<ScalesExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) ScalesExecutorX86_ARM();
  if (!e) return nullptr;
  auto *p = static_cast<ScalesParameterX86_ARM *>(parameter);
  e->alpha = p->alpha;
  e->beta = p->beta;
  // Both precisions are filled on each refill, so execute can choose without the parameter.
  e->alpha64 = p->alpha;
  e->beta64 = p->beta;
  e->in = *bottom(0);
  e->inData = bottom(0)->getData();
  e->out = *top(0);
  e->outData = top(0)->getData();
  e->workspace = workspace;
  return e;
}

void ScalesExecutorX86_ARM::execute() {
  constexpr int kScalesForwardLine = 36;
  // Float64 data gets the addresses of alpha64 and beta64, other types those of the floats; a
  // mismatch would make the kernel misread the bytes.
  const bool wide = in.data_type == kFloat64;
  checkStatus(yew_x86_scales_forward(nullptr, wide ? static_cast<const void *>(&alpha64) : &alpha,
                                     &in, inData, wide ? static_cast<const void *>(&beta64) : &beta,
                                     &out, outData),
              kSource, kScalesForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
