// The BilateralSliceApply parameter object: coefficient length and offset flag in an operator
// record (shapes only: the x86 layer computes nothing).
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_BILATERAL_SLICE_APPLY_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_BILATERAL_SLICE_APPLY_PARAM_H

#include "parameters/sequence_common.h"

namespace hpc {
namespace yewwrapper {

class BilateralSliceApplyParameterBase : public LayerParameter {
 public:
  BilateralSliceApplyParameterBase();
  ~BilateralSliceApplyParameterBase() override;
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override { shapeTops(bottoms, tops); }

  // Bottom 0 the guide, 1 the grid, 2 the input.
  void shapeTops(const TensorList &bottoms, const TensorList &tops);
  static int createRecord(yew_x86_bilateral_slice_apply_param **out) {
    return yew_x86_bilateral_slice_apply_param_create(out);
  }
  static int destroyRecord(yew_x86_bilateral_slice_apply_param *p) {
    return yew_x86_bilateral_slice_apply_param_destroy(p);
  }

  yew_x86_bilateral_slice_apply_param *record = nullptr;
  int32_t coefficient_len;
  bool has_offset;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
