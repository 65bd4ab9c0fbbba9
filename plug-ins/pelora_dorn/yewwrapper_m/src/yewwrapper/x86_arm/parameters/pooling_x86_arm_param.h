// The x86/ARM Pooling parameter object: the base's settings and shapes; nothing to prepare.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_POOLING_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_POOLING_X86_ARM_PARAM_H

#include "parameters/pooling_base_param.h"

namespace hpc {
namespace yewwrapper {

class PoolingParameterX86_ARM : public PoolingParameterBase {
 public:
  void prepare() override {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
