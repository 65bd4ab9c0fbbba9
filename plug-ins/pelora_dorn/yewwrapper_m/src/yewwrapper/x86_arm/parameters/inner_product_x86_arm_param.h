// The fully connected parameters on x86: 8-bit weight quantisation settings and weights.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_INNER_PRODUCT_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_INNER_PRODUCT_X86_ARM_PARAM_H

#include "parameters/fc_base_param.h"

namespace hpc {
namespace yewwrapper {

class FCParameterX86_ARM : public FCParameterBase {
 public:
  ~FCParameterX86_ARM() override;
  void initWeights() override;
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void setWeights(const float *data) override;
  void prepare() override {}
  int64_t packedWeightSize() override { return 0; }
};

// An 8-bit bias value: b / weight scale / input scale, halves away from zero, saturated to the
// 32-bit range (NaN, from a zero scale, gives 0).
int32_t quantizedBias(float b, float weightScale, float inputScale);

}  // namespace yewwrapper
}  // namespace hpc

#endif
