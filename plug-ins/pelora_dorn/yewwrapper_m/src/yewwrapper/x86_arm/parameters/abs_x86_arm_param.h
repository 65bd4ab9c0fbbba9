// The x86 parameter class of "Abs": the top shaped like the bottom once the wiring fits.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_ABS_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_ABS_X86_ARM_PARAM_H

#include "parameters/abs_base_param.h"

namespace hpc {
namespace yewwrapper {

class AbsParameterX86_ARM : public AbsParameterBase {
 public:
  void inferShape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
