// Settings of the detection decoder: an operator record of class count, background label,
// suppression threshold, per-class and overall limits and the confidence threshold.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_DETECTION_OUTPUT_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_DETECTION_OUTPUT_PARAM_H

#include "parameters/layer_param.h"
#include "yew_x86_detect.h"

namespace hpc {
namespace yewwrapper {

// The decoder writes a fixed table of this many rows of seven values.
constexpr int64_t kDetectionRows = 64;

class DetectionOutputParameterBase : public LayerParameter {
 public:
  DetectionOutputParameterBase();
  ~DetectionOutputParameterBase() override;
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  yew_x86_detection_output_param *record = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
