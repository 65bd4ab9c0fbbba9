// The x86 parameter class of "Axpy": the top shaped like the bottom once the wiring fits.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_AXPY_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_AXPY_X86_ARM_PARAM_H

#include "parameters/axpy_base_param.h"

namespace hpc {
namespace yewwrapper {

class AxpyParameterX86_ARM : public AxpyParameterBase {
 public:
  void inferShape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
