// Settings of the two bilinear region pooling layers (maximum, and average on the pod
// variant): pooled sizes, spatial scale and samples per bin axis.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_ROI_ALIGN_POOLING_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_ROI_ALIGN_POOLING_PARAM_H

#include "parameters/layer_param.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {

class ROIAlignPoolingParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  void shapeTops(const std::vector<Tensor *> &bottoms, const std::vector<Tensor *> &tops,
                 const char *source, int messageLine, int line) const;

  uint64_t pooled_w = 0;
  uint64_t pooled_h = 0;
  float spatial_scale = 0;
  int32_t sample_num = 0;

 protected:
  // Both caffe messages and both text map blocks carry the same four fields.
  void read(const ParamMap &block);
  void copy(const google::protobuf::Message &message);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
