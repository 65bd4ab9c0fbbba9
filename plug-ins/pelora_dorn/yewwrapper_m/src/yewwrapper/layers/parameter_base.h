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
    const auto &p = parameterOf<ParameterParameterBase>(*this, kBaseSource, 20);
    int64_t dims[4];
    if (!p.outputDims(dims, kBaseSource)) return Layer::reshape();
    requireTensors(bottoms, 0, tops, 1, kBaseSource, 23);
    shapeTop(tops[0], p.weights, dims, kBaseSource, 24);
  }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
