// "Concat": joins the bottoms along one axis. Its checks and shape, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_CONCAT_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_CONCAT_BASE_H

#include "layers/shape_common.h"
#include "parameters/concat_base_param.h"

namespace hpc {
namespace yewwrapper {

class ConcatBase : public Layer {
 public:
  static constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/concat_base";

  void reshape() override {
    constexpr int kParameterOfLine = 20;
    parameterOf<ConcatParameterBase>(*this, kBaseSource, kParameterOfLine)
        .shape(bottoms, tops, kBaseSource);
  }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
