// "Crop": the centred window of every plane. Its checks and shape, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_CROP_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_CROP_BASE_H

#include "layers/shape_common.h"
#include "parameters/crop_base_param.h"

namespace hpc {
namespace yewwrapper {

class CropBase : public Layer {
 public:
  static constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/crop_base";

  void reshape() override {
    constexpr int kParameterOfLine = 20;
    parameterOf<CropParameterBase>(*this, kBaseSource, kParameterOfLine)
        .shape(bottoms, tops, kBaseSource);
  }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
