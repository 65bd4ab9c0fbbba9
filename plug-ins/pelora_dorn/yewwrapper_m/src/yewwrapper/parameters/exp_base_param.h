// Exp settings, held in the operator library's record.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_EXP_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_EXP_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

// out = exp(scale x in + shift)
class EXPParameterBase : public LayerParameter {
 public:
  EXPParameterBase();
  ~EXPParameterBase() override;
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  yew_x86_exp_param_t *record = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
