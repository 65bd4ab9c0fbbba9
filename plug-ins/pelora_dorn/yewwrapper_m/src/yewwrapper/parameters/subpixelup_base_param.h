// SubpixelUp's settings: depth to space by a factor, and two flags the operator does not read.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_SUBPIXELUP_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_SUBPIXELUP_PARAM_H

#include "parameters/shape_common.h"

namespace hpc {
namespace yewwrapper {

class SubpixelUpParameterBase : public SubpixelParameter {
 public:
  SubpixelUpParameterBase();
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;

  int32_t uint8Output = 0;
  uint8_t pytorchMode = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
