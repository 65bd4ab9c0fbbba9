// Settings, weights and shape inference of the fully connected layer.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_INNER_PRODUCT_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_INNER_PRODUCT_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class FCParameterBase : public LayerParameter {
 public:
  ~FCParameterBase() override;
  void initWeights() override;
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  uint64_t weightSize() override;
  void setWeights(const float *data) override;
  // Weights (num_output, K), then the bias (num_output) when the layer has one.
  std::vector<std::vector<int64_t>> blobShapes() override;

  int64_t inputCount() const;  // K

  Tensor weights;  // 2-D (K, num_output)
  Tensor bias;     // 2-D (num_output, 1)
  int32_t num_output = 0;
  int32_t axis = 1;
  uint8_t bias_term = 1;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
