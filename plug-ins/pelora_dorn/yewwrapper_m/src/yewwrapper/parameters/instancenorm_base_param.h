// Per-plane normalisation with an optional per-channel scale and bias.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_INSTANCE_NORM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_INSTANCE_NORM_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class InstanceNormParameterBase : public LayerParameter {
 public:
  void initWeights() override;
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  uint64_t weightSize() override;
  void setWeights(const float *values) override;

  int32_t featureCount = 0;  // kAbsent when not described: shape inference takes bottom 0's C
  float eps = 0.0f;
  uint8_t affine = 0;
  Tensor scale;
  Tensor bias;

  static constexpr int32_t kAbsent = -1;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
