/*
 * Gives BGemm its x86 parameter class; the base does the work and prepare is a no-op.
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_B_GEMM_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_B_GEMM_X86_ARM_PARAM_H

#include "parameters/bgemm_base_param.h"

namespace hpc {
namespace yewwrapper {

class BGemmParameterX86_ARM : public BGemmParameterBase {
 public:
  void prepare() override {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
