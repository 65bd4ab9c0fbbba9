// "ReflectionPad": pads W and H with the mirror image of the plane, the edge not repeated.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_REFLECTIONPAD_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_REFLECTIONPAD_X86_ARM_H

#include "layers/reflectionpad_base.h"

namespace hpc {
namespace yewwrapper {

class ReflectionPadX86_ARM : public ReflectionPadBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
