// Sqrt settings: none; the parameter object checks the blob counts and shapes the top.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_SQRT_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_SQRT_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class SqrtParameterBase : public LayerParameter {
 public:
  void inferShape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
