/*
 * Fills an affine map's two numbers from a parameter map or a caffe message through one shared
 * field table, and checks the tensor lists before the base class infers the shape.
 */
#include "parameters/scales_base_param.h"

#include "caffe_full.pb.h"
#include "parameters/normalisation_common.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kScalesSource[] = "yewwrapper_m/src/yewwrapper/parameters/scales_base_param";

// Alpha 1 with beta 0 leaves a value unchanged: 5 becomes 1 x 5 + 0 = 5.
const ParamField<ScalesParameterBase> kScalesFields[] = {
    paramField("alpha", &ScalesParameterBase::alpha, 1.0f),
    paramField("beta", &ScalesParameterBase::beta, 0.0f),
};
}

void ScalesParameterBase::parseParamMap(const ParamMap &layer) {
  readSection(kScalesFields, *this, layer, "scales_param");
}

void ScalesParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kScalesFields, *this, layer.scales_param());
}

void ScalesParameterBase::inferShape() {
  constexpr int kTensorsLine = 24;
  requireTensors(bottoms, tops, 1, kScalesSource, kTensorsLine);
  LayerParameter::inferShape();
}

}  // namespace yewwrapper
}  // namespace hpc
