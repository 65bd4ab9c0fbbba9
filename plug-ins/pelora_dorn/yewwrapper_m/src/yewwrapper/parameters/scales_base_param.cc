#include "parameters/scales_base_param.h"

#include "caffe_full.pb.h"
#include "parameters/normalisation_common.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kScalesSource[] = "yewwrapper_m/src/yewwrapper/parameters/scales_base_param";
}

void ScalesParameterBase::parseParamMap(const ParamMap &layer) {
  const ParamMap m = settingsBlock(layer, "scales_param");
  alpha = 1.0f;
  beta = 0.0f;
  m.getFloat("alpha", alpha);
  m.getFloat("beta", beta);
}

void ScalesParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  alpha = layer.scales_param().alpha();
  beta = layer.scales_param().beta();
}

void ScalesParameterBase::inferShape() {
  requireTensors(bottoms, tops, 1, kScalesSource, 24);
  LayerParameter::inferShape();
}

}  // namespace yewwrapper
}  // namespace hpc
