// Arg-max settings: positions (and optionally values) of the top_k largest elements.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_ARG_MAX_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_ARG_MAX_PARAM_H

#include "layers/classifier_common.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class ArgMaxParameterBase : public LayerParameter {
 public:
  ~ArgMaxParameterBase() override;
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  ArgMaxSettings settings() const { return {out_max_val != 0, has_axis != 0, axis, top_k}; }

  uint8_t out_max_val = 0;
  uint8_t has_axis = 0;
  int32_t axis = 0;  // outermost first
  uint64_t top_k = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
