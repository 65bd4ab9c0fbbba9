// Power settings: out = (scale x in + shift)^power.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_POWER_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_POWER_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class PowerParameterBase : public LayerParameter {
 public:
  PowerParameterBase();
  ~PowerParameterBase() override;
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  yew_x86_power_param_t *record = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
