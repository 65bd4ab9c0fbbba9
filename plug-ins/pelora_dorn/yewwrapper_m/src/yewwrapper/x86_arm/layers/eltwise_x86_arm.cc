/*
 * Combines several bottoms element by element into one top. reshape refuses mismatched inputs,
 * prepare asks for the workspace size, and fill gathers what execute hands to the operator. The
 * executor keeps one descriptor, that of the first bottom, plus a data address per bottom, so it
 * depends on the shape check done in reshape.
 */
#include "x86_arm/layers/eltwise_x86_arm.h"

#include <cstdint>

#include "parameters/eltwise_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/eltwise_x86_arm";
}

void EltwiseBase::reshape() {
  constexpr int kMessageLine = 16;
  constexpr int kEltwiseCheckLine = 18;
  // At least one bottom is required; SIZE_MAX leaves their number without a practical upper limit.
  checkBlobCounts(*this, 1, SIZE_MAX, 1);
  const auto &p = paramOf<EltwiseParameterBase>(*this);
  // The sum reads one coefficient per bottom.
  if (p.coefficients.getCount() != static_cast<int64_t>(bottoms.size())) {
    // Three bottoms with two coefficients end here, for example, with error 7 thrown before
    // Layer::reshape runs. The test applies whatever the mode is.
    logLine(stderr, kSource, kMessageLine,
            "Eltwise layer %s has %lld coefficients for %zu bottoms.\n", p.name.c_str(),
            static_cast<long long>(p.coefficients.getCount()), bottoms.size());
    throw check_error{7};
  }
  Layer::reshape();
  std::vector<const yew_x86_desc *> in(bottoms.begin(), bottoms.end());
  // Runs after Layer::reshape so that it sees the top's new shape.
  checkStatus(yew_x86_eltwise_check(p.mode, in.size(), in.data(), top(0)), kSource,
              kEltwiseCheckLine);
}

void EltwiseX86_ARM::prepare() {
  constexpr int kEltwiseWorkspaceSizeLine = 27;
  const auto &p = paramOf<EltwiseParameterBase>(*this);
  size_t size = 0;
  checkStatus(
      yew_x86_eltwise_workspace_size(p.context, p.mode, bottoms.size(), bottom(0), top(0), &size),
      kSource, kEltwiseWorkspaceSizeLine);
  workspaceSize = size;
}

void EltwiseExecutorX86_ARM::fill(const Layer &layer) {
  const auto &p = paramOf<EltwiseParameterBase>(layer);
  context = p.context;
  operation = p.mode;
  if (bottomData.empty()) bottomData.resize(layer.bottoms.size());
  bottomCount = bottomData.size();
  // Points into the parameter's tensor, so the parameter must outlive the executor.
  coefficients = static_cast<const float *>(p.coefficients.getData());
  firstBottom = *layer.bottom(0);
  // Both limits are tested because the vector keeps the size from its first fill, while the
  // layer's list is read afresh.
  for (size_t i = 0; i < bottomData.size() && i < layer.bottoms.size(); ++i)
    bottomData[i] = layer.bottoms[i]->getData();
  top = *layer.top(0);
  topData = layer.top(0)->getData();
  workspace = layer.workspace;
}

void EltwiseExecutorX86_ARM::execute() {
  constexpr int kEltwiseForwardLine = 45;
  const float alpha = 1.0f, beta = 0.0f;
  checkStatus(yew_x86_eltwise_forward(context, operation, bottomCount, coefficients, &alpha,
                                      &firstBottom, bottomData.data(), &beta, &top, topData),
              kSource, kEltwiseForwardLine);
}

Executor *EltwiseX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<EltwiseExecutorX86_ARM>(*this, reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
