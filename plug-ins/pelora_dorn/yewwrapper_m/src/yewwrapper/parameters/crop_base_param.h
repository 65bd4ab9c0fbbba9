// Crop's settings: a centred window of crop_w x crop_h.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_CROP_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_CROP_PARAM_H

#include "layers/shape_common.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class CropParameterBase : public LayerParameter {
 public:
  CropParameterBase();
  ~CropParameterBase() override;
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  // The window for this bottom: a size of 0 keeps the bottom's extent (a top cannot be empty).
  yew_x86_crop_param windowFor(const Tensor &bottom) const;
  // Top 0 from bottom 0, then the operator's check.
  void shape(const TensorList &bottoms, const TensorList &tops, const char *source) const;

  yew_x86_crop_param *record = nullptr;

 private:
  void set(int type, uint64_t cropW, uint64_t cropH);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
