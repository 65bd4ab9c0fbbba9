// "ChannelShuffle": interleaves channel groups. Its checks and shape, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_CHANNELSHUFFLE_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_CHANNELSHUFFLE_BASE_H

#include <cstring>

#include "layers/shape_common.h"
#include "parameters/channelshuffle_base_param.h"

namespace hpc {
namespace yewwrapper {

class ChannelShuffleBase : public Layer {
 public:
  static constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/channelshuffle_base";

  void reshape() override {
    constexpr int kParameterOfLine = 20;
    parameterOf<ChannelShuffleParameterBase>(*this, kBaseSource, kParameterOfLine)
        .shape(bottoms, tops, kBaseSource);
  }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
