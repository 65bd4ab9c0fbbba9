// Batch normalisation over three stored tensors: C means, C variances and one scale factor that
// divides both.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_BATCH_NORM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_BATCH_NORM_PARAM_H

#include "parameters/layer_param.h"
#include "yew_x86_elementwise.h"

namespace hpc {
namespace yewwrapper {

class BatchNormParameterBase : public LayerParameter {
 public:
  BatchNormParameterBase();
  ~BatchNormParameterBase() override;
  void initWeights() override;
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  uint64_t weightSize() override;
  void setWeights(const float *values) override;

  Tensor mean;
  Tensor variance;
  Tensor factor;
  yew_x86_batch_norm_param_t *record = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
