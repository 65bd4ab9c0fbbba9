/*
 * Gives the shared Scales parameters, a separate base from that of Scale, an x86/ARM class with an
 * empty prepare().
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_SCALES_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_SCALES_X86_ARM_PARAM_H

#include "parameters/scales_base_param.h"

namespace hpc {
namespace yewwrapper {

class ScalesParameterX86_ARM : public ScalesParameterBase {
 public:
  void prepare() override {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
