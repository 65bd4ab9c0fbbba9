/*
 * Reads the negative slope of a ReLU6 layer and, when it is not practically zero, stores it in a
 * one-value tensor. Both parsers end in applySlope.
 */
#include "parameters/relu6_base_param.h"

#include <cmath>

#include "caffe_full.pb.h"
#include "parameters/activation_common.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {

namespace {
const ParamField<ReLU6ParameterBase> kReLU6Fields[] = {
    paramField("negative_slope", &ReLU6ParameterBase::slope, 0.0f),
};
}  // namespace

void ReLU6ParameterBase::initWeights() { initWeightTensor(slopeTensor); }

void ReLU6ParameterBase::parseParamMap(const ParamMap &layer) {
  readSection(kReLU6Fields, *this, layer, "relu6_param");
  applySlope();
}

void ReLU6ParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kReLU6Fields, *this, layer.relu6_param());
  applySlope();
}

// The tensor is always filled with quantisation on. A slope of 0 or NaN fails the comparison and
// leaves the tensor as it was.
void ReLU6ParameterBase::applySlope() {
  if (std::fabs(static_cast<double>(slope)) > 1e-30) fillSlopeTensor(slopeTensor, slope, true);
}

}  // namespace yewwrapper
}  // namespace hpc
