/*
 * Runs softmax as one operator call over an input and an output view. prepare sizes the workspace
 * from those views, and createExecutor copies views, settings and pointers, so the workspace must
 * be assigned between the two.
 */
#include "x86_arm/layers/softmax_x86_arm.h"

#include <new>

#include "log.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr const char *kSource = "yewwrapper_m/src/yewwrapper/x86_arm/layers/softmax_x86_arm";
}

void SoftmaxX86_ARM::prepare() {
  constexpr int kSoftmaxWorkspaceSizeLine = 20;
  // The base step comes first, as the size query reads the layer's views.
  SoftmaxBase::prepare();
  const auto *p = static_cast<const SoftmaxParameterX86_ARM *>(parameter);
  size_t bytes = 0;
  checkStatus(yew_x86_softmax_workspace_size(p->context, p->algorithm, p->mode, &inputView,
                                             &outputView, &bytes),
              kSource, kSoftmaxWorkspaceSizeLine);
  workspaceSize = bytes;
}

Executor *SoftmaxX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? static_cast<SoftmaxExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) SoftmaxExecutorX86_ARM();
  if (!e) return nullptr;
  const auto *p = static_cast<const SoftmaxParameterX86_ARM *>(parameter);
  // For uint8 data the quantisation is taken again from the tensors at each fill. This must
  // precede the copies of the views below, or the executor would keep older values.
  if (bottom(0)->data_type == ELEM_UINT8) {
    inputView.quant = bottom(0)->quant;
    outputView.quant = top(0)->quant;
  }
  e->context = p->context;
  e->algorithm = p->algorithm;
  e->mode = p->mode;
  e->inputView = inputView;
  e->bottomData = bottom(0)->getData();
  e->outputView = outputView;
  e->topData = top(0)->getData();
  e->workspace = workspace;
  return e;
}

void SoftmaxExecutorX86_ARM::execute() {
  constexpr int kSoftmaxForwardLine = 50;
  // Passed by address, so they need to live only until the call returns.
  const float alpha = 1.0f, beta = 0.0f;
  checkStatus(yew_x86_softmax_forward(context, algorithm, mode, &alpha, &inputView, bottomData,
                                      &beta, &outputView, topData, workspace),
              kSource, kSoftmaxForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
