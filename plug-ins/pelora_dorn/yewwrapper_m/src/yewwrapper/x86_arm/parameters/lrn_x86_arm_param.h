/*
 * Gives the shared LRN parameters an x86/ARM class that differs from the base only in an empty
 * prepare().
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_LRN_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_LRN_X86_ARM_PARAM_H

#include "parameters/lrn_base_param.h"

namespace hpc {
namespace yewwrapper {

class LRNParameterX86_ARM : public LRNParameterBase {
 public:
  void prepare() override {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
