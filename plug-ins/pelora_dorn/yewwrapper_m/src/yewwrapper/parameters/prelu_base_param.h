// PReLU settings: the learned slopes, one per channel or one for all.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_PRELU_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_PRELU_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class PReLUParameterBase : public LayerParameter {
 public:
  void initWeights() override;
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  uint64_t weightSize() override;
  void setWeights(const float *weights) override;

  Tensor slopeTensor;
  uint8_t channelShared = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
