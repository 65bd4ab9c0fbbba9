/*
 * Gives the shared Softmax parameters an x86/ARM class with no state of its own and a prepare()
 * that does nothing.
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_SOFTMAX_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_SOFTMAX_X86_ARM_PARAM_H

#include "parameters/softmax_base_param.h"

namespace hpc {
namespace yewwrapper {

class SoftmaxParameterX86_ARM : public SoftmaxParameterBase {
 public:
  void prepare() override {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
