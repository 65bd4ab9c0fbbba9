// "Unpooling": spreads each input value over a larger plane by the max, average or tile rule.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_UNPOOLING_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_UNPOOLING_X86_ARM_H

#include "layers/unpooling_base.h"

namespace hpc {
namespace yewwrapper {

class UnpoolingX86_ARM : public UnpoolingBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
