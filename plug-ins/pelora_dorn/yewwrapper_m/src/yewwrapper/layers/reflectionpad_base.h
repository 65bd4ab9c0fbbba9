// "ReflectionPad": pads W and H with the mirror image of the plane, the edge not repeated.
// Its checks and shape, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_REFLECTIONPAD_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_REFLECTIONPAD_BASE_H

#include <cstring>

#include "layers/shape_common.h"
#include "parameters/reflectionpad_base_param.h"

namespace hpc {
namespace yewwrapper {

class ReflectionPadBase : public Layer {
 public:
  static constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/reflectionpad_base";

  void reshape() override {
    constexpr int kParameterOfLine = 20;
    parameterOf<ReflectionPadParameterBase>(*this, kBaseSource, kParameterOfLine)
        .shape(bottoms, tops, kBaseSource);
  }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
