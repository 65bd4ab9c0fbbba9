// Settings of the bilinear region average pooling: the same four as the maximum variant, read
// from their own section. Regions may come without their batch index.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_ROI_ALIGN_POOLING_POD_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_ROI_ALIGN_POOLING_POD_PARAM_H

#include "parameters/roialignpooling_base_param.h"

namespace hpc {
namespace yewwrapper {

class ROIAlignPoolingPodParameterBase : public ROIAlignPoolingParameterBase {
 public:
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  void shapeTops(const std::vector<Tensor *> &bottoms, const std::vector<Tensor *> &tops,
                 const char *source, int messageLine, int line) const;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
