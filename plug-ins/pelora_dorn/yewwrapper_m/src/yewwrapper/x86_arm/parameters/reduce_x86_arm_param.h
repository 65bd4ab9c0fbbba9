/*
 * Gives the shared Reduce parameters an x86/ARM class whose only change is a prepare() that does
 * nothing.
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_REDUCE_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_REDUCE_X86_ARM_PARAM_H

#include "parameters/reduce_base_param.h"

namespace hpc {
namespace yewwrapper {

class ReduceParameterX86_ARM : public ReduceParameterBase {
 public:
  void prepare() override {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
