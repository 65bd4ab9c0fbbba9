// "SubpixelDown": space to depth through the operator library.
// Its checks and shape, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_SUBPIXELDOWN_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_SUBPIXELDOWN_BASE_H

#include "layers/shape_common.h"
#include "parameters/subpixeldown_base_param.h"

namespace hpc {
namespace yewwrapper {

class SubpixelDownBase : public Layer {
 public:
  static constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/subpixeldown_base";

  void reshape() override {
    constexpr int kParameterOfLine = 20;
    parameterOf<SubpixelDownParameterBase>(*this, kBaseSource, kParameterOfLine)
        .shape(bottoms, tops, kBaseSource);
  }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
