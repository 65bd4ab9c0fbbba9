// "Unpooling": spreads each input value over a larger plane by the max, average or tile rule.
// Its checks and shape, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_UNPOOLING_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_UNPOOLING_BASE_H

#include <algorithm>
#include <cmath>

#include "layers/shape_common.h"
#include "parameters/unpooling_base_param.h"

namespace hpc {
namespace yewwrapper {

class UnpoolingBase : public Layer {
 public:
  static constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/unpooling_base";

  void reshape() override {
    constexpr int kParameterOfLine = 20;
    parameterOf<UnpoolingParameterBase>(*this, kBaseSource, kParameterOfLine)
        .shape(bottoms, tops, kBaseSource);
  }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
