// Inference-time batch normalisation over one stored tensor of four per-channel blocks: slope,
// bias, mean and variance.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_ZXYBN_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_ZXYBN_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class ZXYBNParameterBase : public LayerParameter {
 public:
  void initWeights() override;
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  uint64_t weightSize() override;
  void setWeights(const float *values) override;

  uint8_t frozen = 0;     // carried; the forward pass does not read it
  float momentum = 0.0f;  // carried; the forward pass does not read it
  float eps = 0.0f;
  Tensor weight;  // W 1, H C, C 1, N 4
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
