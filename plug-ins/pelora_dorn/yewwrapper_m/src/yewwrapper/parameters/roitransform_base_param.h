// Settings of the point transforms between a region's pooled frame and image coordinates.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_ROI_TRANSFORM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_ROI_TRANSFORM_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class ROITransformParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  void shapeTops(const std::vector<Tensor *> &bottoms, const std::vector<Tensor *> &tops,
                 const char *source, int messageLine, int line) const;

  uint64_t roi_pooled_w = 0;
  uint64_t roi_pooled_h = 0;

 protected:
  virtual const char *section() const { return "roi_transform_param"; }
  virtual const char *source() const;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
