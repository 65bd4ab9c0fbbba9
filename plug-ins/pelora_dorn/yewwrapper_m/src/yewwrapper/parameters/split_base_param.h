// Split reads no settings: every top is the bottom.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_SPLIT_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_SPLIT_PARAM_H

#include "layers/shape_common.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class SplitParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &) override {}
  void parseCaffe(const caffe::LayerParameter &) override {}
  void inferShape() override { shape(bottoms, tops, "yewwrapper_m/src/yewwrapper/parameters/split_base_param"); }

  // Every top other than bottom 0 takes its shape.
  static void shape(const TensorList &bottoms, const TensorList &tops, const char *source) {
    constexpr int kTensorsLine = 20;
    requireTensors(bottoms, 1, tops, 1, source, kTensorsLine);
    for (Tensor *t : tops)
      if (t != bottoms[0]) t->copyShapeFrom(*bottoms[0]);
  }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
