/*
 * Gives the shared matrix multiplication parameters an x86/ARM class that overrides only
 * prepare(), with an empty body.
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_MAT_MUL_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_MAT_MUL_X86_ARM_PARAM_H

#include "parameters/mat_mul_param.h"

namespace hpc {
namespace yewwrapper {

class MatMulParameterX86_ARM : public MatMulParameterBase {
 public:
  void prepare() override {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
