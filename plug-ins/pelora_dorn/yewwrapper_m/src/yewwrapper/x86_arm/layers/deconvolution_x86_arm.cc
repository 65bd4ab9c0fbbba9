/*
 * Runs deconvolution through one operator call whose scratch buffer is sized beforehand. prepare
 * asks for the workspace size, and createExecutor copies that size, the workspace address and the
 * parameter's settings into the executor. The workspace therefore has to be in place after prepare
 * and before createExecutor.
 */
#include "x86_arm/layers/deconvolution_x86_arm.h"

#include <new>

#include "parameters/convolution_common.h"
#include "parameters/deconvolution_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/deconvolution_x86_arm";

DeconvolutionParameterBase *deconvParam(LayerParameter *p) {
  constexpr int kSettingLine = 16;
  auto *deconv = dynamic_cast<DeconvolutionParameterBase *>(p);
  // dynamic_cast gives null for a parameter of another type as well as for a null pointer, so one
  // test covers both.
  requireSetting(deconv != nullptr, kSource, kSettingLine);
  return deconv;
}

}  // namespace

void DeconvolutionX86_ARM::prepare() {
  constexpr int kTensorsLine = 25;
  DeconvolutionParameterBase *p = deconvParam(parameter);
  int64_t bytes = 0;
  // The algorithm field is passed by address, so this query can change the choice. createExecutor
  // copies it afterwards, which keeps it matched to the size.
  checkStatus(
      yew_x86_deconv_workspace_size(p->context, requireTensor(bottoms, 0, kSource, kTensorsLine),
                                    &p->weight, requireTensor(tops, 0, kSource, kTensorsLine),
                                    p->record, -1, &p->algorithm, &bytes),
      kSource, kTensorsLine);
  workspaceSize = static_cast<uint64_t>(bytes);
}

Executor *DeconvolutionX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? dynamic_cast<DeconvolutionExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) DeconvolutionExecutorX86_ARM();
  // A reused executor of another type comes back untouched. After a failed allocation the result
  // is null, because reuse was null then.
  if (!e) return reuse;
  DeconvolutionParameterBase *p = deconvParam(parameter);
  e->context = p->context;
  e->bottom = bottom(0);
  e->bottomData = dataOf(e->bottom);
  e->weight = &p->weight;
  e->weightData = p->weight.getData();
  e->bias = &p->bias;
  e->biasData = p->bias.getData();
  e->record = p->record;
  e->algorithm = p->algorithm;
  e->workspaceSize = workspaceSize;
  e->workspace = workspace;
  e->top = top(0);
  e->topData = dataOf(e->top);
  return e;
}

void DeconvolutionExecutorX86_ARM::execute() {
  constexpr int kDeconvForwardLine = 60;
  const float alpha = 1.0f, beta = 0.0f;
  checkStatus(yew_x86_deconv_forward(
                  context, &alpha, bottom, bottomData, weight, weightData, bias, biasData, record,
                  algorithm, static_cast<int64_t>(workspaceSize), workspace, &beta, top, topData),
              kSource, kDeconvForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
