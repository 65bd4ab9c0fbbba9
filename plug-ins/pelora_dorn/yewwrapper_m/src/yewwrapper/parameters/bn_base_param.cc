/*
 * Holds the settings of a normalisation layer in an operator library record and its weights in the
 * scale, shift and statistics tensors. Both parsers go through apply, which may raise the epsilon
 * before it reaches the record. inferShape sizes scale and shift by the bottom's channels and ends
 * with the library's check; setWeights then fills the tensors in the order in which weightSize
 * adds them up.
 */
#include "parameters/bn_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/normalisation_common.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kBnSource[] = "yewwrapper_m/src/yewwrapper/parameters/bn_base_param";

struct BNSettings {
  bool moving_average;
  float var_eps, decay;
};
const ParamField<BNSettings> kBNFields[] = {
    paramField("moving_average", &BNSettings::moving_average, false),
    paramField("var_eps", &BNSettings::var_eps, 1e-10f),
    paramField("decay", &BNSettings::decay, 0.05f),
};
}

BNParameterBase::BNParameterBase() {
  constexpr int kBnParamCreateLine = 13;
  checkStatus(yew_x86_bn_param_create(&record), kBnSource, kBnParamCreateLine);
}

// Logs a failed destroy instead of throwing, since an exception from a destructor would end the
// program.
BNParameterBase::~BNParameterBase() {
  constexpr int kMessageLine = 17;
  const int status = yew_x86_bn_param_destroy(record);
  if (status) logLine(stderr, kBnSource, kMessageLine, "yew check failed, %d\n", status);
}

void BNParameterBase::initWeights() {
  initWeightTensor(scale);
  initWeightTensor(shift);
  initWeightTensor(statistics);
}

// The element type has to be known before parsing, as it decides the floor on epsilon. In half
// precision the default 1e-10 would round to zero and is raised to 0.001, while 0.01 stays as
// given; other types keep the value they were given.
void BNParameterBase::apply(float eps, float decay, bool movingAverage, int line) {
  // Half precision cannot hold a smaller epsilon.
  if (getDataType() == ELEM_FLOAT16 && eps < 0.001f) eps = 0.001f;
  checkStatus(yew_x86_bn_param_set(record, eps, decay, movingAverage ? 1 : 0, 0), kBnSource, line);
}

void BNParameterBase::parseParamMap(const ParamMap &layer) {
  const BNSettings s = sectionSettings(kBNFields, layer, "bn_param");
  constexpr int kApplyLine = 96;
  apply(s.var_eps, s.decay, s.moving_average, kApplyLine);
}

void BNParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const BNSettings s = caffeSettings(kBNFields, layer.bn_param());
  constexpr int kApplyLine = 78;
  apply(s.var_eps, s.decay, s.moving_average, kApplyLine);
}

void BNParameterBase::inferShape() {
  constexpr int kTensorsLine = 40;
  constexpr int kShapeWeightLine = 43;
  constexpr int kShapeWeightLine2 = 44;
  constexpr int kBnCheckLine = 47;
  requireTensors(bottoms, tops, 1, kBnSource, kTensorsLine);
  // Index 2 of W, H, C, N is the channel count, so a bottom with 32 channels gives 32 scales and
  // 32 shifts.
  const int64_t C = bottoms[0]->dims[2];
  shapeWeight(scale, 1, 1, C, 1, kBnSource, kShapeWeightLine);
  shapeWeight(shift, 1, 1, C, 1, kBnSource, kShapeWeightLine2);
  // Runs ahead of the check so that the library sees the top in its final shape.
  LayerParameter::inferShape();
  checkStatus(yew_x86_bn_check(record, bottoms[0], &scale, &shift, tops[0]), kBnSource,
              kBnCheckLine);
}

uint64_t BNParameterBase::weightSize() {
  return static_cast<uint64_t>(scale.getCount() + shift.getCount() + statistics.getCount());
}

// The values are one run of weightSize() floats: scale, then shift, then statistics. Each call
// returns the start of the next part, so reordering these lines would load the wrong values
// without an error.
void BNParameterBase::setWeights(const float *values) {
  values = takeWeights(scale, values);
  values = takeWeights(shift, values);
  takeWeights(statistics, values);
}

}  // namespace yewwrapper
}  // namespace hpc
