/*
 * Runs a local convolution whose kernels arrive as the second bottom rather than as stored
 * weights. prepare() sizes the workspace from both bottoms and the top, createExecutor() gathers
 * pointers to them, and execute() makes the single library call. The executor owns none of this
 * memory, so tensors, record and workspace must stay in place until it has run.
 */
#include "x86_arm/layers/localconvolution_x86_arm.h"

#include <new>

#include "parameters/convolution_common.h"
#include "parameters/localconvolution_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/localconvolution_x86_arm";

LocalConvolutionParameterBase *localParam(LayerParameter *p) {
  constexpr int kSettingLine = 16;
  // A parameter of another class becomes null here, and requireSetting() checks for that before
  // the pointer is used.
  auto *local = dynamic_cast<LocalConvolutionParameterBase *>(p);
  requireSetting(local != nullptr, kSource, kSettingLine);
  return local;
}

}  // namespace

void LocalConvolutionX86_ARM::prepare() {
  constexpr int kTensorsLine = 25;
  LocalConvolutionParameterBase *p = localParam(parameter);
  int64_t bytes = 0;
  checkStatus(yew_x86_local_conv_workspace_size(
                  p->context, p->record, requireTensor(bottoms, 0, kSource, kTensorsLine),
                  requireTensor(bottoms, 1, kSource, kTensorsLine),
                  requireTensor(tops, 0, kSource, kTensorsLine), &bytes),
              kSource, kTensorsLine);
  // The library reports the size as a signed number, while the layer keeps it unsigned.
  workspaceSize = static_cast<uint64_t>(bytes);
}

Executor *LocalConvolutionX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? dynamic_cast<LocalConvolutionExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) LocalConvolutionExecutorX86_ARM();
  // Returns null after a failed allocation; a reuse executor of another class comes back
  // unchanged.
  if (!e) return reuse;
  LocalConvolutionParameterBase *p = localParam(parameter);
  e->context = p->context;
  e->record = p->record;
  e->bottom = bottom(0);
  // The data is handed over as float, for the bottom, the kernels and the top alike.
  e->bottomData = static_cast<const float *>(dataOf(e->bottom));
  e->kernels = bottom(1);
  e->kernelData = static_cast<const float *>(dataOf(e->kernels));
  e->workspace = workspace;
  e->top = top(0);
  e->topData = static_cast<float *>(dataOf(e->top));
  return e;
}

void LocalConvolutionExecutorX86_ARM::execute() {
  constexpr int kLocalConvForwardLine = 55;
  checkStatus(yew_x86_local_conv_forward(context, record, bottom, bottomData, kernels, kernelData,
                                         workspace, top, topData),
              kSource, kLocalConvForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
