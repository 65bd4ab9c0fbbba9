// The AdaptiveBilateralSliceApply parameter object: its depth setting in an operator record
// (shapes only: the x86 layer computes nothing). The top takes the fifth input's shape.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_ADAPTIVE_BILATERAL_SLICE_APPLY_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_ADAPTIVE_BILATERAL_SLICE_APPLY_X86_ARM_PARAM_H

#include "parameters/sequence_common.h"

namespace hpc {
namespace yewwrapper {

class ABSAParameterX86_ARM : public LayerParameter {
 public:
  ABSAParameterX86_ARM();
  ~ABSAParameterX86_ARM() override;
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override { shapeTops(bottoms, tops); }

  static void shapeTops(const TensorList &bottoms, const TensorList &tops);

  yew_x86_absa_param *record = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
