#include "layers/instancenorm_base.h"

#include "log.h"
#include "parameters/instancenorm_base_param.h"
#include "parameters/normalisation_common.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/layers/instancenorm_base";
}

void InstanceNormBase::reshape() {
  requireTensors(bottoms, tops, 1, kSource, 12);
  const auto *p = static_cast<InstanceNormParameterBase *>(parameter);
  const int64_t C = bottom(0)->dims[2];
  if (p->affine && (p->scale.getCount() != C || p->bias.getCount() != C))
    checkStatus(7, kSource, 16);
  reshapeTop(top(0), bottom(0), dimsOf(*bottom(0)), kSource, 17);
}

}  // namespace yewwrapper
}  // namespace hpc
