/*
 * Gives batch normalisation its x86 parameter class, which inherits the base's behaviour and turns
 * prepare into a no-op.
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_BATCH_NORM_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_BATCH_NORM_X86_ARM_PARAM_H

#include "parameters/batchnorm_base_param.h"

namespace hpc {
namespace yewwrapper {

class BatchNormParameterX86_ARM : public BatchNormParameterBase {
 public:
  void prepare() override {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
