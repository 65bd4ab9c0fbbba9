#include "layers/softmax_base.h"

#include "layers/classifier_common.h"
#include "parameters/softmax_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr const char *kSource = "yewwrapper_m/src/yewwrapper/layers/softmax_base";
}

void SoftmaxBase::reshape() {
  requireWiring(bottoms, tops, 1, 1, kSource, 12);
  Layer::reshape();
}

void SoftmaxBase::prepare() {
  const auto *p = static_cast<const SoftmaxParameterBase *>(parameter);
  setSoftmaxViews(*bottom(0), p->axis, inputView, outputView, kSource, 18);
}

}  // namespace yewwrapper
}  // namespace hpc
