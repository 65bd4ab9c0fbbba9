// Flatten's settings: the first and last merged axes, outer first.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_FLATTEN_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_FLATTEN_PARAM_H

#include "layers/shape_common.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class FlattenParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  // Top 0: the axes from axis to end axis merged into one; axes outside 0..3 or an end before
  // the start are refused.
  void shape(const TensorList &bottoms, const TensorList &tops, const char *source) const;

  int32_t axis = 0;
  int32_t endAxis = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
