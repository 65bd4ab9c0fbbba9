// The x86/ARM Interp parameter object: the base's settings and shapes; nothing to prepare.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_INTERP_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_INTERP_X86_ARM_PARAM_H

#include "parameters/interp_base_param.h"

namespace hpc {
namespace yewwrapper {

class InterpParameterX86_ARM : public InterpParameterBase {
 public:
  void prepare() override {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
