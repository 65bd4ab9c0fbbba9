// Settings of region max pooling over a window that may be cut to one half and may blank a
// central mask.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_ROI_MASK_POOLING_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_ROI_MASK_POOLING_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class ROIMaskPoolingParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  void shapeTops(const std::vector<Tensor *> &bottoms, const std::vector<Tensor *> &tops,
                 const char *source, int line) const;

  int32_t pooled_h = 0;
  int32_t pooled_w = 0;
  int32_t half_part = 0;
  float spatial_scale = 0;
  float roi_scale = 0;
  float mask_scale = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
