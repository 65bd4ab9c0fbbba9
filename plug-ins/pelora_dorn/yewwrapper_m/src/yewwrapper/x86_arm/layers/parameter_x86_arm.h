// "Parameter": outputs the constant tensor that the model stores for it.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_PARAMETER_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_PARAMETER_X86_ARM_H

#include "layers/parameter_base.h"

namespace hpc {
namespace yewwrapper {

class ParameterX86_ARM : public ParameterBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
