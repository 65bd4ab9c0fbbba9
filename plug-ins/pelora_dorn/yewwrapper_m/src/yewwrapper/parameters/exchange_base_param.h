// Exchange reads no settings: W moves to the outermost place.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_EXCHANGE_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_EXCHANGE_PARAM_H

#include "layers/shape_common.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class ExchangeParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &) override {}
  void parseCaffe(const caffe::LayerParameter &) override {}
  void inferShape() override;

  // Top 0 from bottom 0, then the operator's check.
  static void shape(const TensorList &bottoms, const TensorList &tops, const char *source);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
