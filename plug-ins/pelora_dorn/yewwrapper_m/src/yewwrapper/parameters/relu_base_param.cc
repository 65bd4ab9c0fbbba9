#include "parameters/relu_base_param.h"

#include <cmath>

#include "caffe_full.pb.h"
#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {

void ReLUParameterBase::initWeights() { initWeightTensor(slopeTensor); }

void ReLUParameterBase::parseParamMap(const ParamMap &layer) {
  readFloat(layer.child("relu_param"), "negative_slope", slope);
  applySlope(quantisesSlope());
}

void ReLUParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  slope = layer.relu_param().negative_slope();
  applySlope(quantisesSlope());
}

void ReLUParameterBase::applySlope(bool quantise) {
  // Written so that a NaN slope counts as a slope.
  hasSlope = std::fabs(static_cast<double>(slope)) < 1e-30 ? 0 : 1;
  if (hasSlope) fillSlopeTensor(slopeTensor, slope, quantise);
}

}  // namespace yewwrapper
}  // namespace hpc
