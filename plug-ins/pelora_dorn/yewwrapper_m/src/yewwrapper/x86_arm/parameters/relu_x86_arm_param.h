// The x86 parameter class of "ReLU": a quantised slope tensor, and the top shaped like the bottom
// once the wiring fits.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_RELU_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_RELU_X86_ARM_PARAM_H

#include "parameters/relu_base_param.h"

namespace hpc {
namespace yewwrapper {

class ReLUParameterX86_ARM : public ReLUParameterBase {
 public:
  void inferShape() override;

 protected:
  bool quantisesSlope() const override { return true; }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
