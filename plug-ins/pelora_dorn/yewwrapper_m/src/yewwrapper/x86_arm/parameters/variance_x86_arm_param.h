/*
 * Gives the shared Variance parameters an x86/ARM class that adds no fields and overrides
 * prepare() with an empty body.
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_VARIANCE_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_VARIANCE_X86_ARM_PARAM_H

#include "parameters/variance_base_param.h"

namespace hpc {
namespace yewwrapper {

class VarianceParameterX86_ARM : public VarianceParameterBase {
 public:
  void prepare() override {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
