#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_BN_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_BN_X86_ARM_PARAM_H

#include "parameters/bn_base_param.h"

namespace hpc {
namespace yewwrapper {

// Sizes the statistics tensor from the operator's workspace request.
class BNParameterX86_ARM : public BNParameterBase {
 public:
  void inferShape() override;
  void prepare() override {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
