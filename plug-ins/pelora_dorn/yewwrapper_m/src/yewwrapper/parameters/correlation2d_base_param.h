// The Correlation2d parameter object: the group count of the template cross-correlation.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_CORRELATION2D_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_CORRELATION2D_PARAM_H

#include "parameters/sequence_common.h"

namespace hpc {
namespace yewwrapper {

class Correlation2dParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  void shapeTops(const TensorList &bottoms, const TensorList &tops);

  int32_t groups = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
