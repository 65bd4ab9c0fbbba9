// ReLU settings: a negative slope, held as a one-value tensor when the layer is leaky.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_RELU_BASE_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_RELU_BASE_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class ReLUParameterBase : public LayerParameter {
 public:
  void initWeights() override;
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;

  int32_t hasSlope = 0;
  float slope = 0;
  Tensor slopeTensor;

 protected:
  void applySlope(bool quantise);
  virtual bool quantisesSlope() const { return false; }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
