/*
 * Gives argmax its x86 parameter class, which inherits everything from the base except prepare,
 * made a no-op here.
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_ARG_MAX_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_ARG_MAX_X86_ARM_PARAM_H

#include "parameters/argmax_base_param.h"

namespace hpc {
namespace yewwrapper {

class ArgMaxParameterX86_ARM : public ArgMaxParameterBase {
 public:
  void prepare() override {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
