// Settings of region max pooling: an operator record of pooled sizes and the spatial scale.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_ROI_POOLING_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_ROI_POOLING_PARAM_H

#include "parameters/layer_param.h"
#include "yew_x86_detect.h"

namespace hpc {
namespace yewwrapper {

class ROIPoolingParameterBase : public LayerParameter {
 public:
  ROIPoolingParameterBase();
  ~ROIPoolingParameterBase() override;
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  // Shapes top 0 from the features and the regions, seen as the 2-D matrix rois (values per
  // region, regions). Lines: channel message, output shape (0: its status is not looked at)
  // and check.
  void shapeTops(const std::vector<Tensor *> &bottoms, const std::vector<Tensor *> &tops,
                 yew_x86_tensor_desc &rois, const char *source, int messageLine, int shapeLine,
                 int checkLine) const;

  yew_x86_roi_pooling_param *record = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
