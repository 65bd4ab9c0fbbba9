// Unpooling's settings: the spreading rule, its window and the output plane.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_UNPOOLING_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_UNPOOLING_PARAM_H

#include "layers/shape_common.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

enum UnpoolMethod : int32_t { UNPOOL_MAX = 0, UNPOOL_AVE = 1, UNPOOL_TILE = 2 };

class UnpoolingParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  // Top 0 = (W', H', C, N) of bottom 0: W' and H' from bottom 2, the output sizes or the window.
  // A mask (bottom 1) must cover bottom 0.
  void shape(const TensorList &bottoms, const TensorList &tops, const char *source) const;

  // An object no description reached spreads each value over itself.
  int32_t method = UNPOOL_MAX;
  int32_t kernelH = 1, kernelW = 1;
  int32_t padH = 0, padW = 0;
  int32_t strideH = 1, strideW = 1;
  int32_t outputH = -1, outputW = -1;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
