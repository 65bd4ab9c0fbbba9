// "PixelShuffle": depth to space, r x r channels of a group to one channel's r x r block.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_PIXELSHUFFLE_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_PIXELSHUFFLE_X86_ARM_H

#include "layers/pixelshuffle_base.h"

namespace hpc {
namespace yewwrapper {

class PixelShuffleX86_ARM : public PixelShuffleBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
