// Settings of the face-landmark box layer: box scales and the image limits.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_ALIGNMENT_TO_ROI_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_ALIGNMENT_TO_ROI_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

// Each item holds 106 landmark points (x, y).
constexpr int64_t kLandmarkValues = 212;

class AlignmentToRoiParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  void shapeTops(const std::vector<Tensor *> &bottoms, const std::vector<Tensor *> &tops,
                 const char *source, int line) const;

  float mouth_scale = 0;
  float eye_scale = 0;
  int32_t max_width = 0;
  int32_t max_height = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
