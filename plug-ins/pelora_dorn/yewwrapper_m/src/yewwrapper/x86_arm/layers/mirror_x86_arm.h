// "Mirror": reverses every row of W elements.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_MIRROR_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_MIRROR_X86_ARM_H

#include "layers/mirror_base.h"

namespace hpc {
namespace yewwrapper {

class MirrorX86_ARM : public MirrorBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
