// One affine map alpha x value + beta on every element.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_SCALES_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_SCALES_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class ScalesParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  float alpha = 0.0f;
  float beta = 0.0f;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
