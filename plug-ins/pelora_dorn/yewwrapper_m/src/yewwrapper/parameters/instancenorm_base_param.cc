/*
 * Normalisation settings, the optional scale and bias tensors, and a top shaped like the bottom.
 * The affine flag governs the weights throughout: without it none are shaped, counted or read.
 * inferShape must run before weightSize and setWeights, because it gives scale and bias the
 * extents they rely on.
 */
#include "parameters/instancenorm_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/normalisation_common.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kInstanceNormSource[] = "yewwrapper_m/src/yewwrapper/parameters/instancenorm_base_param";

using InstanceNorm = InstanceNormParameterBase;
const ParamField<InstanceNorm> kInstanceNormFields[] = {
    paramField("num_features", &InstanceNorm::featureCount, InstanceNorm::kAbsent,
               InstanceNorm::kAbsent),
    paramField("eps", &InstanceNorm::eps, 1e-5f),
    paramField("affine", &InstanceNorm::affine, uint8_t{0}),
};
}

void InstanceNormParameterBase::initWeights() {
  initWeightTensor(scale);
  initWeightTensor(bias);
}

void InstanceNormParameterBase::parseParamMap(const ParamMap &layer) {
  readSection(kInstanceNormFields, *this, layer, "instance_norm_param");
}

void InstanceNormParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kInstanceNormFields, *this, layer.instance_norm_param());
}

void InstanceNormParameterBase::inferShape() {
  constexpr int kTensorsLine = 27;
  constexpr int kMessageLine = 31;
  constexpr int kShapeWeightLine = 36;
  constexpr int kShapeWeightLine2 = 37;
  constexpr int kShapeLine = 39;
  requireTensors(bottoms, tops, 1, kInstanceNormSource, kTensorsLine);
  const int64_t C = bottoms[0]->dims[2];
  // Bottom 0 has the last word on the channel count. A described count that differs is logged and
  // replaced, not refused, while an absent one is filled in silently.
  if (featureCount != C) {
    if (featureCount != kAbsent)
      logLine(stderr, kInstanceNormSource, kMessageLine,
              "num_features must be equal to C in NCHW, but it is: %d\n", featureCount);
    featureCount = static_cast<int32_t>(C);
  }
  if (affine) {
    shapeWeight(scale, 1, 1, C, 1, kInstanceNormSource, kShapeWeightLine);
    shapeWeight(bias, 1, 1, C, 1, kInstanceNormSource, kShapeWeightLine2);
  }
  reshapeTop(tops[0], bottoms[0], dimsOf(*bottoms[0]), kInstanceNormSource, kShapeLine);
}

uint64_t InstanceNormParameterBase::weightSize() {
  // One scale and one bias per channel, so 64 channels need 128 values once shape inference has
  // run.
  return affine ? static_cast<uint64_t>(scale.getCount() + bias.getCount()) : 0;
}

void InstanceNormParameterBase::setWeights(const float *values) {
  if (!affine) return;
  // Scale comes first in the data; the pointer returned here is where bias starts reading.
  values = takeWeights(scale, values);
  takeWeights(bias, values);
}

}  // namespace yewwrapper
}  // namespace hpc
