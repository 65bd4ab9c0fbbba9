// "Parameter": outputs the constant tensor that the model stores for it.
// Its checks and shape, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_PARAMETER_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_PARAMETER_BASE_H

#include <algorithm>
#include <cstring>

#include "layers/shape_common.h"
#include "parameters/parameter_base_param.h"

namespace hpc {
namespace yewwrapper {

class ParameterBase : public Layer {
 public:
  static constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/parameter_base";

  void reshape() override {
    constexpr int kParameterOfLine = 20;
    constexpr int kTensorsLine = 23;
    constexpr int kShapeTopLine = 24;
    const auto &p = parameterOf<ParameterParameterBase>(*this, kBaseSource, kParameterOfLine);
    int64_t dims[4];
    if (!p.outputDims(dims, kBaseSource)) return Layer::reshape();
    requireTensors(bottoms, 0, tops, 1, kBaseSource, kTensorsLine);
    shapeTop(tops[0], p.weights, dims, kBaseSource, kShapeTopLine);
  }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
