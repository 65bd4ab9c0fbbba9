// Log settings: out = ln(scale x in + shift) / ln(base), the natural logarithm for base <= 0.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_LOG_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_LOG_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class LogParameterBase : public LayerParameter {
 public:
  LogParameterBase();
  ~LogParameterBase() override;
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  yew_x86_log_param_t *record = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
