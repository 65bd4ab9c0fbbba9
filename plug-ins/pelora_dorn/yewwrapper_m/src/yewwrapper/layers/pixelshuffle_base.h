// "PixelShuffle": depth to space, r x r channels of a group to one channel's r x r block.
// Its checks and shape, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_PIXELSHUFFLE_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_PIXELSHUFFLE_BASE_H

#include "layers/shape_common.h"
#include "parameters/pixelshuffle_base_param.h"

namespace hpc {
namespace yewwrapper {

class PixelShuffleBase : public Layer {
 public:
  static constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/pixelshuffle_base";

  void reshape() override {
    constexpr int kParameterOfLine = 20;
    parameterOf<PixelShuffleParameterBase>(*this, kBaseSource, kParameterOfLine)
        .shape(bottoms, tops, kBaseSource);
  }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
