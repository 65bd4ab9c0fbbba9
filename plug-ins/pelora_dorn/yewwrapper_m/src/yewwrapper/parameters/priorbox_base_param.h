// Settings of the default-box generator: an operator record holding sizes, ratios, variances
// and the flip and clip flags.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_PRIOR_BOX_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_PRIOR_BOX_PARAM_H

#include "parameters/layer_param.h"
#include "yew_x86_detect.h"

namespace hpc {
namespace yewwrapper {

class PriorBoxParameterBase : public LayerParameter {
 public:
  PriorBoxParameterBase();
  ~PriorBoxParameterBase() override;
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  // Top 0 from bottom 0 (feature map) and bottom 1 (image), then the operator's check.
  void shapeTops(const std::vector<Tensor *> &bottoms, const std::vector<Tensor *> &tops,
                 const char *source, int shapeLine, int checkLine) const;

  yew_x86_prior_box_param *record = nullptr;

 private:
  void apply(float minSize, float maxSize, const std::vector<float> &ratios,
             const std::vector<float> &variances, bool flip, bool clip, int line);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
