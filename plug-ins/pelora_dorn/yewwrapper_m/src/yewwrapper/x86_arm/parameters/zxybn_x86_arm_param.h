/*
 * Supplies the x86 and ARM parameter object whose preparation does nothing, leaving the base
 * class's state untouched.
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_ZXYBN_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_ZXYBN_X86_ARM_PARAM_H

#include "parameters/zxybn_base_param.h"

namespace hpc {
namespace yewwrapper {

class ZXYBNParameterX86_ARM : public ZXYBNParameterBase {
 public:
  void prepare() override {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
