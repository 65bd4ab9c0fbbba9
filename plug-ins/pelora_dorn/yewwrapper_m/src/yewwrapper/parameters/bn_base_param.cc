#include "parameters/bn_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/normalisation_common.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kBnSource[] = "yewwrapper_m/src/yewwrapper/parameters/bn_base_param";
}

BNParameterBase::BNParameterBase() { checkStatus(yew_x86_bn_param_create(&record), kBnSource, 13); }

BNParameterBase::~BNParameterBase() {
  const int status = yew_x86_bn_param_destroy(record);
  if (status) logLine(stderr, kBnSource, 17, "yew check failed, %d\n", status);
}

void BNParameterBase::initWeights() {
  initWeightTensor(scale);
  initWeightTensor(shift);
  initWeightTensor(statistics);
}

void BNParameterBase::apply(float eps, float decay, bool movingAverage, int line) {
  // Half precision cannot hold a smaller epsilon.
  if (getDataType() == ELEM_FLOAT16 && eps < 0.001f) eps = 0.001f;
  checkStatus(yew_x86_bn_param_set(record, eps, decay, movingAverage ? 1 : 0, 0), kBnSource, line);
}

void BNParameterBase::parseParamMap(const ParamMap &layer) {
  const ParamMap m = settingsBlock(layer, "bn_param");
  bool movingAverage = false;
  float eps = 1e-10f, decay = 0.05f;
  m.getBool("moving_average", movingAverage);
  m.getFloat("var_eps", eps);
  m.getFloat("decay", decay);
  apply(eps, decay, movingAverage, 96);
}

void BNParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::BNParameter &p = layer.bn_param();
  apply(p.var_eps(), p.decay(), p.moving_average(), 78);
}

void BNParameterBase::inferShape() {
  requireTensors(bottoms, tops, 1, kBnSource, 40);
  const int64_t C = bottoms[0]->dims[2];
  shapeWeight(scale, 1, 1, C, 1, kBnSource, 43);
  shapeWeight(shift, 1, 1, C, 1, kBnSource, 44);
  LayerParameter::inferShape();
  checkStatus(yew_x86_bn_check(record, bottoms[0], &scale, &shift, tops[0]), kBnSource, 47);
}

uint64_t BNParameterBase::weightSize() {
  return static_cast<uint64_t>(scale.getCount() + shift.getCount() + statistics.getCount());
}

void BNParameterBase::setWeights(const float *values) {
  values = takeWeights(scale, values);
  values = takeWeights(shift, values);
  takeWeights(statistics, values);
}

}  // namespace yewwrapper
}  // namespace hpc
