// ReLU6 settings: a negative slope, held as a one-value tensor when the layer is leaky.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_RELU6_BASE_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_RELU6_BASE_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class ReLU6ParameterBase : public LayerParameter {
 public:
  void initWeights() override;
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;

  Tensor slopeTensor;
  float slope = 0;

 private:
  void applySlope();
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
