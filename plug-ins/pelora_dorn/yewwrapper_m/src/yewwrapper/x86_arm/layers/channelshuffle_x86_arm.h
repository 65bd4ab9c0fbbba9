// "ChannelShuffle": interleaves channel groups.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_CHANNELSHUFFLE_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_CHANNELSHUFFLE_X86_ARM_H

#include "layers/channelshuffle_base.h"

namespace hpc {
namespace yewwrapper {

class ChannelShuffleX86_ARM : public ChannelShuffleBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
