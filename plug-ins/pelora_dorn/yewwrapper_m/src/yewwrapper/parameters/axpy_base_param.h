// Axpy settings: none; the top takes the shape of bottom 1, the tensor scaled element by element.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_AXPY_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_AXPY_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class AxpyParameterBase : public LayerParameter {
 public:
  void inferShape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
