/*
 * Gives the shared instance normalisation parameters an x86/ARM class whose prepare() does no
 * work; everything else is inherited from the base.
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_INSTANCE_NORM_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_INSTANCE_NORM_X86_ARM_PARAM_H

#include "parameters/instancenorm_base_param.h"

namespace hpc {
namespace yewwrapper {

class InstanceNormParameterX86_ARM : public InstanceNormParameterBase {
 public:
  void prepare() override {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
