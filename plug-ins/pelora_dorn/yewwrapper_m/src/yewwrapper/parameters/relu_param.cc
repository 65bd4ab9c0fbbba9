/*
 * Parses the negative slopes of ReLU and ReLU6 and gives their tops the shape of the input. Each
 * parser reads the slope and calls its class's applySlope, which hands a slope that counts to the
 * shared fillSlope.
 */
#include "parameters/relu_param.h"

#include <cmath>

#include "caffe_full.pb.h"
#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kReLUSource[] = "yewwrapper_m/src/yewwrapper/parameters/relu_base_param";
const char kReLU6Source[] = "yewwrapper_m/src/yewwrapper/parameters/relu6_base_param";

// A one-value slope tensor, quantised with the slope itself where the x86 class asks for it.
void fillSlope(Tensor &t, float slope, bool quantise) {
  // The shape has to be set before allocate, and the memory has to exist before the value is
  // written into it.
  t.reshape4d(1, 1, 1, 1);
  t.allocate();
  if (quantise) t.setQuantScale(slope, 0);
  t.setFloatMemoryData(&slope);
}

}  // namespace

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
  if (hasSlope) fillSlope(slopeTensor, slope, quantise);
}

void ReLUParameterX86_ARM::inferShape() {
  // When the blobs are not as required, inference returns quietly and the top keeps its shape.
  if (!hasBlobs(*this, 1, 1, 1)) return;
  copyTopShape(*this);
}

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
  // Unlike ReLU above, a NaN slope does not count here, since a comparison with NaN is false.
  // There is no flag either, and quantisation is always on.
  if (std::fabs(static_cast<double>(slope)) > 1e-30) fillSlope(slopeTensor, slope, true);
}

void ReLU6ParameterX86_ARM::inferShape() {
  if (!hasBlobs(*this, 1, 1, 1)) return;
  copyTopShape(*this);
}

}  // namespace yewwrapper
}  // namespace hpc
