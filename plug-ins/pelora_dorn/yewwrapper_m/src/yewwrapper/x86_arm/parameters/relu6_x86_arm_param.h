// The x86 parameter class of "ReLU6": the top shaped like the bottom once the wiring fits.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_RELU6_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_RELU6_X86_ARM_PARAM_H

#include "parameters/relu6_base_param.h"

namespace hpc {
namespace yewwrapper {

class ReLU6ParameterX86_ARM : public ReLU6ParameterBase {
 public:
  void inferShape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
