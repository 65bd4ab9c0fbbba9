// Settings of position-sensitive region average pooling, kept in the operator record too.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_PSROI_POOLING_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_PSROI_POOLING_PARAM_H

#include "parameters/layer_param.h"
#include "yew_x86_detect.h"

namespace hpc {
namespace yewwrapper {

class PSROIPoolingParameterBase : public LayerParameter {
 public:
  PSROIPoolingParameterBase();
  ~PSROIPoolingParameterBase() override;
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  // rois receives the regions as (values per region, regions).
  void shapeTops(const std::vector<Tensor *> &bottoms, const std::vector<Tensor *> &tops,
                 yew_x86_tensor_desc &rois, const char *source, int messageLine, int shapeLine,
                 int checkLine) const;

  yew_x86_psroi_pooling_param *record = nullptr;
  int64_t output_dim = 0;
  int64_t group_size = 0;
  float spatial_scale = 0;
  float roi_scale = 0;

 private:
  void apply(int line);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
