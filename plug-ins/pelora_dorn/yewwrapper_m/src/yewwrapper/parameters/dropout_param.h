// Dropout settings: the ratio is kept, though inference reads none of it.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_DROPOUT_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_DROPOUT_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class DropoutParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  float dropoutRatio = 0.5f;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
