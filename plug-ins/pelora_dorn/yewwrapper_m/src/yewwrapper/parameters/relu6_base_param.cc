#include "parameters/relu6_base_param.h"

#include <cmath>

#include "caffe_full.pb.h"
#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {

void ReLU6ParameterBase::initWeights() { initWeightTensor(slopeTensor); }

void ReLU6ParameterBase::parseParamMap(const ParamMap &layer) {
  readFloat(layer.child("relu6_param"), "negative_slope", slope);
  applySlope();
}

void ReLU6ParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  slope = layer.relu6_param().negative_slope();
  applySlope();
}

void ReLU6ParameterBase::applySlope() {
  if (std::fabs(static_cast<double>(slope)) > 1e-30) fillSlopeTensor(slopeTensor, slope, true);
}

}  // namespace yewwrapper
}  // namespace hpc
