/*
 * Requires one bottom and one top before Layer::reshape runs, then fills both operator views from
 * bottom 0 and the parameter's axis. prepare does not check the wiring again, so reshape must come
 * first.
 */
#include "layers/softmax_base.h"

#include "layers/classifier_common.h"
#include "parameters/softmax_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr const char *kSource = "yewwrapper_m/src/yewwrapper/layers/softmax_base";
}

void SoftmaxBase::reshape() {
  constexpr int kTensorsLine = 12;
  requireWiring(bottoms, tops, 1, 1, kSource, kTensorsLine);
  Layer::reshape();
}

void SoftmaxBase::prepare() {
  constexpr int kSetSoftmaxViewsLine = 18;
  const auto *p = static_cast<const SoftmaxParameterBase *>(parameter);
  setSoftmaxViews(*bottom(0), p->axis, inputView, outputView, kSource, kSetSoftmaxViewsLine);
}

}  // namespace yewwrapper
}  // namespace hpc
