// SubpixelDown's settings: space to depth by a factor.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_SUBPIXELDOWN_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_SUBPIXELDOWN_PARAM_H

#include "parameters/shape_common.h"

namespace hpc {
namespace yewwrapper {

class SubpixelDownParameterBase : public SubpixelParameter {
 public:
  SubpixelDownParameterBase();
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
