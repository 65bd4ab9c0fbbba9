// Softmax settings: the operator's algorithm and mode and the axis, innermost first.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_SOFTMAX_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_SOFTMAX_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class SoftmaxParameterBase : public LayerParameter {
 public:
  ~SoftmaxParameterBase() override;
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  // Maximum subtracted first; normalised along C of the operator's view.
  int32_t algorithm = 1;
  int32_t mode = 1;
  int64_t axis = 0;

 private:
  void setAxis(int64_t described);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
