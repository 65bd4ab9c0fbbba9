// The x86/ARM NNUpsample parameter object: the base's settings and shapes; nothing to prepare.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_NN_UPSAMPLE_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_NN_UPSAMPLE_X86_ARM_PARAM_H

#include "parameters/nnupsample_base_param.h"

namespace hpc {
namespace yewwrapper {

class NNUpsampleParameterX86_ARM : public NNUpsampleParameterBase {
 public:
  void prepare() override {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
