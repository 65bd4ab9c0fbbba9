// Settings of the region max-of-samples layer: pooled sizes and the spatial scale.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_ROI_ALIGN_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_ROI_ALIGN_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class ROIAlignParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  void shapeTops(const std::vector<Tensor *> &bottoms, const std::vector<Tensor *> &tops,
                 const char *source, int line) const;

  int32_t pooled_h = 0;
  int32_t pooled_w = 0;
  float spatial_scale = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
