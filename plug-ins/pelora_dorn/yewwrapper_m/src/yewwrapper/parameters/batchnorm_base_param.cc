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
const ParamField<BatchNormSettings> kBatchNormFields[] = {
    paramField("eps", &BatchNormSettings::eps, 1e-5f),
    paramField("use_global_stats", &BatchNormSettings::use_global_stats, true, true),
    paramField("moving_average_fraction", &BatchNormSettings::moving_average_fraction, 0.999f),
};
}

BatchNormParameterBase::BatchNormParameterBase() {
  checkStatus(yew_x86_batch_norm_param_create(&record), kBatchNormSource, 13);
}

BatchNormParameterBase::~BatchNormParameterBase() {
  const int status = yew_x86_batch_norm_param_destroy(record);
  if (status) logLine(stderr, kBatchNormSource, 17, "yew check failed, %d\n", status);
}

void BatchNormParameterBase::initWeights() {
  initWeightTensor(mean);
  initWeightTensor(variance);
  initWeightTensor(factor);
}

void BatchNormParameterBase::parseParamMap(const ParamMap &layer) {
  const BatchNormSettings s = sectionSettings(kBatchNormFields, layer, "batch_norm_param");
  checkStatus(yew_x86_batch_norm_param_set(record, s.eps, s.moving_average_fraction,
                                           s.use_global_stats ? 1 : 0),
              kBatchNormSource, 110);
}

void BatchNormParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const BatchNormSettings s = caffeSettings(kBatchNormFields, layer.batch_norm_param());
  checkStatus(yew_x86_batch_norm_param_set(record, s.eps, s.moving_average_fraction,
                                           s.use_global_stats ? 1 : 0),
              kBatchNormSource, 89);
}

void BatchNormParameterBase::inferShape() {
  requireTensors(bottoms, tops, 1, kBatchNormSource, 44);
  const int64_t C = bottoms[0]->dims[2];
  shapeWeight1d(mean, C, kBatchNormSource, 46);
  shapeWeight1d(variance, C, kBatchNormSource, 47);
  shapeWeight1d(factor, 1, kBatchNormSource, 48);
  LayerParameter::inferShape();
  checkStatus(yew_x86_batch_norm_check(record, bottoms[0], &mean, &variance, &factor, tops[0]),
              kBatchNormSource, 52);
}

uint64_t BatchNormParameterBase::weightSize() {
  return static_cast<uint64_t>(mean.getCount() + variance.getCount() + factor.getCount());
}

void BatchNormParameterBase::setWeights(const float *values) {
  values = takeWeights(mean, values);
  values = takeWeights(variance, values);
  takeWeights(factor, values);
}

}  // namespace yewwrapper
}  // namespace hpc
