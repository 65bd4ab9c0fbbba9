// Settings of position-sensitive region averaging of bilinear samples.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_PSROI_ALIGN_POOLING_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_PSROI_ALIGN_POOLING_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

// A parser has to run before inferShape, because the expected channel count and the top's extents
// are both computed from group_size and output_dim, which start at 0.
class PSROIAlignPoolingParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  void shapeTops(const std::vector<Tensor *> &bottoms, const std::vector<Tensor *> &tops,
                 const char *source, int messageLine, int line) const;

  float spatial_scale = 0;
  int32_t output_dim = 0;
  int32_t group_size = 0;
  // Starts at 0 here, while the field table lists 1 for it.
  int32_t sample_num = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
