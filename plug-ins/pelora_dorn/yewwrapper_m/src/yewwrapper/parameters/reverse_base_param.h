// Reverse reads no settings. With two bottoms, bottom 0 marks the sequences of bottom 1.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_REVERSE_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_REVERSE_PARAM_H

#include "layers/shape_common.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class ReverseParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &) override {}
  void parseCaffe(const caffe::LayerParameter &) override {}
  void inferShape() override;

  // Top 0 takes the data's shape: bottom 1 with exactly two bottoms, else bottom 0.
  static void shape(const TensorList &bottoms, const TensorList &tops, const char *source);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
