/*
 * Computes a matrix product through one library call. prepare asks the library for the scratch
 * size and records it in workspaceSize, createExecutor captures the operands, mode and workspace
 * pointer, and execute passes them on unchanged.
 */
#include "x86_arm/layers/matmul_x86_arm.h"

#include <new>

#include "layers/classifier_common.h"
#include "log.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"
#include "yew_x86_matrix.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr const char *kSource = "yewwrapper_m/src/yewwrapper/x86_arm/layers/matmul_x86_arm";
}

void MatMulX86_ARM::prepare() {
  constexpr int kMatmulWorkspaceSizeLine = 18;
  const auto *p = static_cast<const MatMulParameterX86_ARM *>(parameter);
  uint64_t bytes = 0;
  checkStatus(
      yew_x86_matmul_workspace_size(p->context, p->mode, bottom(0), bottom(1), top(0), &bytes),
      kSource, kMatmulWorkspaceSizeLine);
  workspaceSize = bytes;
}

Executor *MatMulX86_ARM::createExecutor(Executor *reuse) {
  // The cast is unchecked, so reuse must be an executor that this layer type made earlier.
  auto *e = reuse ? static_cast<MatMulExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) MatMulExecutorX86_ARM();
  if (!e) return nullptr;
  const auto *p = static_cast<const MatMulParameterX86_ARM *>(parameter);
  e->context = p->context;
  e->mode = p->mode;
  // Descriptors are held by value but the data as bare addresses, so the executor must be refilled
  // when a tensor is reshaped or its memory moves.
  e->a = descOf(bottom(0));
  e->aData = static_cast<const float *>(dataOf(bottom(0)));
  e->b = descOf(bottom(1));
  e->bData = static_cast<const float *>(dataOf(bottom(1)));
  e->top = descOf(top(0));
  e->topData = static_cast<float *>(dataOf(top(0)));
  // Captured as it stands now, so the workspace has to be in place before this call.
  e->workspace = workspace;
  return e;
}

void MatMulExecutorX86_ARM::execute() {
  constexpr int kMatmulForwardLine = 45;
  checkStatus(yew_x86_matmul_forward(context, mode, &a, aData, &b, bData, workspace, &top, topData),
              kSource, kMatmulForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
