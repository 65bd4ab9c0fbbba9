/*
 * Gives the top of an instance normalisation the bottom's shape, once the channel count is known
 * to fit the parameter's scale and bias.
 */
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
  constexpr int kTensorsLine = 12;
  constexpr int kRefusedLine = 16;
  constexpr int kShapeLine = 17;
  requireTensors(bottoms, tops, 1, kSource, kTensorsLine);
  const auto *p = static_cast<InstanceNormParameterBase *>(parameter);
  const int64_t C = bottom(0)->dims[2];
  // Scale and bias hold one value per channel, so 64 of them refuse a 32-channel input. Without
  // affine neither is looked at and any channel count passes.
  if (p->affine && (p->scale.getCount() != C || p->bias.getCount() != C))
    checkStatus(7, kSource, kRefusedLine);
  reshapeTop(top(0), bottom(0), dimsOf(*bottom(0)), kSource, kShapeLine);
}

}  // namespace yewwrapper
}  // namespace hpc
