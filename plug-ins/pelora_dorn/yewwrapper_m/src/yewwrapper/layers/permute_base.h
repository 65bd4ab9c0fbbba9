// "Permute": reorders the four axes. Its checks and shape, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_PERMUTE_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_PERMUTE_BASE_H

#include "layers/shape_common.h"
#include "parameters/permute_base_param.h"

namespace hpc {
namespace yewwrapper {

class PermuteBase : public Layer {
 public:
  static constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/permute_base";

  void reshape() override {
    constexpr int kParameterOfLine = 20;
    parameterOf<PermuteParameterBase>(*this, kBaseSource, kParameterOfLine)
        .shape(bottoms, tops, kBaseSource);
  }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
