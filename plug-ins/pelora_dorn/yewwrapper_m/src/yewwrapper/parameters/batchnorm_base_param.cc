/*
 * Keeps the settings of a batch normalisation in an operator library record and its weights in
 * three tensors. Parsing writes the record, inferShape sizes the tensors from the bottom's
 * channels and has the library check everything together, and weightSize and setWeights then rely
 * on those sizes. The calls therefore have to come in that order.
 */
#include "parameters/batchnorm_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/normalisation_common.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kBatchNormSource[] = "yewwrapper_m/src/yewwrapper/parameters/batchnorm_base_param";

// Inference networks use the stored statistics unless told otherwise.
struct BatchNormSettings {
  float eps, moving_average_fraction;
  bool use_global_stats;
};
// The setter takes its values by position as eps, fraction, flag, which is not the order of this
// table; both parsers have to keep to the setter's order.
const ParamField<BatchNormSettings> kBatchNormFields[] = {
    paramField("eps", &BatchNormSettings::eps, 1e-5f),
    paramField("use_global_stats", &BatchNormSettings::use_global_stats, true, true),
    paramField("moving_average_fraction", &BatchNormSettings::moving_average_fraction, 0.999f),
};
}

// A failed create throws out of the constructor, in which case the destructor does not run.
BatchNormParameterBase::BatchNormParameterBase() {
  constexpr int kBatchNormParamCreateLine = 13;
  checkStatus(yew_x86_batch_norm_param_create(&record), kBatchNormSource,
              kBatchNormParamCreateLine);
}

// The status is logged here rather than passed to checkStatus, because an exception leaving a
// destructor would end the program.
BatchNormParameterBase::~BatchNormParameterBase() {
  constexpr int kMessageLine = 17;
  const int status = yew_x86_batch_norm_param_destroy(record);
  if (status) logLine(stderr, kBatchNormSource, kMessageLine, "yew check failed, %d\n", status);
}

void BatchNormParameterBase::initWeights() {
  initWeightTensor(mean);
  initWeightTensor(variance);
  initWeightTensor(factor);
}

void BatchNormParameterBase::parseParamMap(const ParamMap &layer) {
  constexpr int kBatchNormParamSetLine = 110;
  const BatchNormSettings s = sectionSettings(kBatchNormFields, layer, "batch_norm_param");
  checkStatus(yew_x86_batch_norm_param_set(record, s.eps, s.moving_average_fraction,
                                           s.use_global_stats ? 1 : 0),
              kBatchNormSource, kBatchNormParamSetLine);
}

void BatchNormParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  constexpr int kBatchNormParamSetLine = 89;
  const BatchNormSettings s = caffeSettings(kBatchNormFields, layer.batch_norm_param());
  checkStatus(yew_x86_batch_norm_param_set(record, s.eps, s.moving_average_fraction,
                                           s.use_global_stats ? 1 : 0),
              kBatchNormSource, kBatchNormParamSetLine);
}

void BatchNormParameterBase::inferShape() {
  constexpr int kTensorsLine = 44;
  constexpr int kShapeWeight1dLine = 46;
  constexpr int kShapeWeight1dLine2 = 47;
  constexpr int kShapeWeight1dLine3 = 48;
  constexpr int kBatchNormCheckLine = 52;
  requireTensors(bottoms, tops, 1, kBatchNormSource, kTensorsLine);
  // dims run W, H, C, N, so index 2 is the channel count. With 64 channels the mean and variance
  // get 64 values each and the factor gets one.
  const int64_t C = bottoms[0]->dims[2];
  shapeWeight1d(mean, C, kBatchNormSource, kShapeWeight1dLine);
  shapeWeight1d(variance, C, kBatchNormSource, kShapeWeight1dLine2);
  shapeWeight1d(factor, 1, kBatchNormSource, kShapeWeight1dLine3);
  // The base class step comes before the check, which takes the top as an argument and needs its
  // final shape.
  LayerParameter::inferShape();
  checkStatus(yew_x86_batch_norm_check(record, bottoms[0], &mean, &variance, &factor, tops[0]),
              kBatchNormSource, kBatchNormCheckLine);
}

// Meaningful once inferShape has sized the tensors: 64 channels give 64 + 64 + 1 = 129.
uint64_t BatchNormParameterBase::weightSize() {
  return static_cast<uint64_t>(mean.getCount() + variance.getCount() + factor.getCount());
}

// The values must lie as means, variances, factor, with weightSize() floats readable. Each
// takeWeights returns where the next tensor starts, so with 64 channels the reads begin at 0, 64
// and 128.
void BatchNormParameterBase::setWeights(const float *values) {
  values = takeWeights(mean, values);
  values = takeWeights(variance, values);
  takeWeights(factor, values);
}

}  // namespace yewwrapper
}  // namespace hpc
