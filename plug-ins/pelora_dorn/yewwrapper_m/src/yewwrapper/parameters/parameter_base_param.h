// The Parameter layer's settings and the constant tensor it outputs.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_PARAMETER_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_PARAMETER_PARAM_H

#include "layers/shape_common.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class ParameterParameterBase : public LayerParameter {
 public:
  void initWeights() override { initWeightTensor(weights); }
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  uint64_t weightSize() override { return static_cast<uint64_t>(weights.getCount()); }
  void setWeights(const float *values) override { weights.setMemoryData(values); }

  // The output dims the settings give, W first; false (after the shape message) when they give
  // neither [m, n] nor [channel, height, width].
  bool outputDims(int64_t *dims, const char *source) const;

  Tensor weights;
  int32_t batch = 0;
  int32_t m = 0;
  int32_t n = 0;
  int32_t channel = 0;
  int32_t height = 0;
  int32_t width = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
