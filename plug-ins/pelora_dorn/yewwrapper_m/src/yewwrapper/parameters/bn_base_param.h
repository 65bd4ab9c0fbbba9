// Batch normalisation with its own statistics options: per-channel scale and shift, and stored
// means and variances that only the moving-average mode reads.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_BN_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_BN_PARAM_H

#include "parameters/layer_param.h"
#include "yew_x86_elementwise.h"

namespace hpc {
namespace yewwrapper {

class BNParameterBase : public LayerParameter {
 public:
  BNParameterBase();
  ~BNParameterBase() override;
  void initWeights() override;
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  uint64_t weightSize() override;
  void setWeights(const float *values) override;

  Tensor scale;
  Tensor shift;
  Tensor statistics;  // C means, then C variances
  yew_x86_bn_param_t *record = nullptr;

 private:
  void apply(float eps, float decay, bool movingAverage, int line);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
