/*
 * Gives the shared Mean parameters an x86/ARM class; calling prepare() on it changes nothing, and
 * the rest is inherited.
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_MEAN_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_MEAN_X86_ARM_PARAM_H

#include "parameters/mean_base_param.h"

namespace hpc {
namespace yewwrapper {

class MeanParameterX86_ARM : public MeanParameterBase {
 public:
  void prepare() override {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
