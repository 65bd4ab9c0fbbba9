// Mirror reads no settings: every row is reversed.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_MIRROR_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_MIRROR_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class MirrorParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &) override {}
  void parseCaffe(const caffe::LayerParameter &) override {}
  // Top 0 takes bottom 0's shape (the base rule).
  void inferShape() override { LayerParameter::inferShape(); }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
