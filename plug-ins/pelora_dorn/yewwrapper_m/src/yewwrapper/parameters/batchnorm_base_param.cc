#include "parameters/batchnorm_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/normalisation_common.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kBatchNormSource[] = "yewwrapper_m/src/yewwrapper/parameters/batchnorm_base_param";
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
  const ParamMap m = settingsBlock(layer, "batch_norm_param");
  float eps = 1e-5f, fraction = 0.999f;
  bool global = true;
  m.getFloat("eps", eps);
  m.getBool("use_global_stats", global);
  m.getFloat("moving_average_fraction", fraction);
  checkStatus(yew_x86_batch_norm_param_set(record, eps, fraction, global ? 1 : 0), kBatchNormSource,
              110);
}

void BatchNormParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::BatchNormParameter &p = layer.batch_norm_param();
  // Inference networks use the stored statistics unless told otherwise.
  const bool global = p.has_use_global_stats() ? p.use_global_stats() : true;
  checkStatus(
      yew_x86_batch_norm_param_set(record, p.eps(), p.moving_average_fraction(), global ? 1 : 0),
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
