/*
 * Treats the bottom as a K x N matrix and computes an M x N result through one operator call.
 * prepare shapes the two matrices, has them checked against the weights and sizes the workspace.
 * createExecutor copies the matrices as descriptors and takes the data and workspace addresses, so
 * it must follow prepare and the placing of the workspace.
 */
#include "x86_arm/layers/fc_x86_arm.h"

#include <new>

#include "layers/classifier_common.h"
#include "log.h"
#include "x86_arm/parameters/inner_product_x86_arm_param.h"
#include "yew_x86_matrix.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr const char *kSource = "yewwrapper_m/src/yewwrapper/x86_arm/layers/fc_x86_arm";

// The matrices are tensors separate from the bottom and top, so the scale, range and zero point
// have to be carried over.
void copyQuant(Tensor &to, const Tensor &from) {
  to.setQuantParams(from.quant.scale, from.quant.min, from.quant.max, from.quant.zero_point);
}
}  // namespace

void FCX86_ARM::prepare() {
  constexpr int kSetShape2dLine = 24;
  constexpr int kSetShape2dLine2 = 25;
  constexpr int kFcCheckLine = 31;
  constexpr int kRefusedLine = 33;
  constexpr int kFcWorkspaceSizeLine = 37;
  auto *p = static_cast<FCParameterX86_ARM *>(parameter);
  const Tensor &in = *bottom(0);
  // The first three axes fold into one and the last stays the batch. Extents 7, 7, 512 and 2 give
  // k = 25088 and n = 2.
  const int64_t k = extentOf(in, 0) * extentOf(in, 1) * extentOf(in, 2), n = extentOf(in, 3);
  checkStatus(inputMatrix.setShape2d(in.data_type, k, n), kSource, kSetShape2dLine);
  checkStatus(outputMatrix.setShape2d(in.data_type, p->num_output, n), kSource, kSetShape2dLine2);
  if (in.data_type == ELEM_UINT8) {
    copyQuant(inputMatrix, in);
    copyQuant(outputMatrix, *top(0));
  }
  checkStatus(yew_x86_fc_check(&inputMatrix, &p->weights, &outputMatrix), kSource, kFcCheckLine);
  // A top left unshaped (an invalid axis) would take M x N results it has no room for.
  if (top(0)->getCount() != outputMatrix.getCount()) checkStatus(7, kSource, kRefusedLine);
  uint64_t bytes = 0;
  checkStatus(
      yew_x86_fc_workspace_size(p->context, &inputMatrix, &p->weights, &outputMatrix, &bytes),
      kSource, kFcWorkspaceSizeLine);
  workspaceSize = bytes;
}

Executor *FCX86_ARM::createExecutor(Executor *reuse) {
  // The cast of reuse is unchecked, so a caller may pass back only an executor that this layer
  // type made. A failed allocation returns null.
  auto *e = reuse ? static_cast<FCExecutorX86_ARM *>(reuse) : new (std::nothrow) FCExecutorX86_ARM();
  if (!e) return nullptr;
  auto *p = static_cast<FCParameterX86_ARM *>(parameter);
  e->context = p->context;
  e->inputMatrix = inputMatrix;
  e->bottomData = bottom(0)->getData();
  // The descriptor is a copy, but weightData and biasData still point into the parameter, which
  // must outlive the executor.
  e->weights = p->weights;
  e->weightData = p->weights.getData();
  e->biasData = p->bias.getData();
  e->outputMatrix = outputMatrix;
  e->topData = top(0)->getData();
  e->workspace = workspace;
  return e;
}

void FCExecutorX86_ARM::execute() {
  constexpr int kFcForwardLine = 60;
  const float alpha = 1.0f, beta = 0.0f;
  checkStatus(yew_x86_fc_forward(context, &alpha, &inputMatrix, bottomData, &weights, weightData,
                                 biasData, &beta, &outputMatrix, topData, workspace),
              kSource, kFcForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
