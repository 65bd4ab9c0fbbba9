/*
 * Gives the shared Scale parameters an x86/ARM class that leaves the base as it is apart from an
 * empty prepare().
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_SCALE_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_SCALE_X86_ARM_PARAM_H

#include "parameters/scale_base_param.h"

namespace hpc {
namespace yewwrapper {

class ScaleParameterX86_ARM : public ScaleParameterBase {
 public:
  void prepare() override {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
