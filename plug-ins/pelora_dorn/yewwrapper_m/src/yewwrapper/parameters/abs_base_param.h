// Abs settings: none; the base class checks the top against the bottom once shaped.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_ABS_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_ABS_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class AbsParameterBase : public LayerParameter {
 public:
  void inferShape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
