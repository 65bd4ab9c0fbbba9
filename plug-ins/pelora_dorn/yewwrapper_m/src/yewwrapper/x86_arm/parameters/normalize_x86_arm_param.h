/*
 * Gives the shared Normalize parameters an x86/ARM class that inherits all behaviour except
 * prepare(), which is empty here.
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_NORMALIZE_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_NORMALIZE_X86_ARM_PARAM_H

#include "parameters/normalize_base_param.h"

namespace hpc {
namespace yewwrapper {

class NormalizeParameterX86_ARM : public NormalizeParameterBase {
 public:
  void prepare() override {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
