/*
 * Reads the negative slope of a ReLU layer, records in hasSlope whether it counts, and fills the
 * slope tensor if so. Both parsers ask the virtual quantisesSlope, so a derived class can choose
 * quantisation without parsing anew.
 */
#include "parameters/relu_base_param.h"

#include <cmath>

#include "caffe_full.pb.h"
#include "parameters/activation_common.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {

namespace {
const ParamField<ReLUParameterBase> kReLUFields[] = {
    paramField("negative_slope", &ReLUParameterBase::slope, 0.0f),
};
}  // namespace

void ReLUParameterBase::initWeights() { initWeightTensor(slopeTensor); }

void ReLUParameterBase::parseParamMap(const ParamMap &layer) {
  readSection(kReLUFields, *this, layer, "relu_param");
  applySlope(quantisesSlope());
}

void ReLUParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kReLUFields, *this, layer.relu_param());
  applySlope(quantisesSlope());
}

void ReLUParameterBase::applySlope(bool quantise) {
  // Written so that a NaN slope counts as a slope.
  hasSlope = std::fabs(static_cast<double>(slope)) < 1e-30 ? 0 : 1;
  // With hasSlope 0 the tensor is not touched, so hasSlope has to be read before it.
  if (hasSlope) fillSlopeTensor(slopeTensor, slope, quantise);
}

}  // namespace yewwrapper
}  // namespace hpc
