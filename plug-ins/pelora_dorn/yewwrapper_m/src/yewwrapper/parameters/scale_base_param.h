// A per-slice factor along a range of axes, from a weight tensor or a second input, with an
// optional per-slice bias.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_SCALE_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_SCALE_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class ScaleParameterBase : public LayerParameter {
 public:
  void initWeights() override;
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  uint64_t weightSize() override;
  void setWeights(const float *values) override;

  // The factors come from bottom 1 only with exactly two bottoms.
  bool factorsFromInput() const { return bottoms.size() == 2; }

  int32_t axis = 0;     // N, C, H, W order; 0..3 once inferred
  int32_t numAxes = 0;  // a negative count becomes 4
  uint8_t biasTerm = 0;
  Tensor scale;
  Tensor bias;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
