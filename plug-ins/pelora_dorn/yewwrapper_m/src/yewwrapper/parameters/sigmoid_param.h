// Sigmoid settings: none; the parameter object checks the blob counts and shapes the top.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_SIGMOID_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_SIGMOID_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class SigmoidParameterBase : public LayerParameter {
 public:
  void inferShape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
