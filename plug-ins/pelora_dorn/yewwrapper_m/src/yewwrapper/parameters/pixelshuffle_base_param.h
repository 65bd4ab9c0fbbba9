// PixelShuffle's settings: the upscale factor r.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_PIXELSHUFFLE_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_PIXELSHUFFLE_PARAM_H

#include "layers/shape_common.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class PixelShuffleParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  // Top 0 = (r W, r H, C / r^2, N) of bottom 0.
  void shape(const TensorList &bottoms, const TensorList &tops, const char *source) const;

  // 1 for an object no description reached; a description's factor below 1 is refused.
  int32_t upscaleFactor = 1;

 private:
  void store(int32_t factor);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
